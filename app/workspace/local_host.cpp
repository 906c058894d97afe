/*
 * Finds out which computer this is by running the installed Host's programs and reading what they
 * print, then compares that id with a requested peer. requireOtherComputer() asks identity(),
 * which calls runProbe() for the agent and, if that gives no id, for the engine. Probe failures
 * turn into missing values on the way up, so an unknown identity matches no peer and does not
 * block a connection.
 */
#include "workspace/local_host.h"
#include "bridge/outside_json.h"

#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "workspace/workspace_log.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <memory>

namespace zr {

namespace {

// A probe's answer is a small record: more output stops the program as it arrives.
constexpr qsizetype kProbeOutputLimit = static_cast<qsizetype>(kSmallJsonBytes);

// Accepts 6 to 16 ASCII digits: "123456" passes, "12345" and "123 456" do not.
bool isEngineId(const std::string& s) {
  return s.size() >= 6 && s.size() <= 16 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

QCoro::Task<std::optional<ProbeResult>> runProbe(Scope& scope, QString program, QStringList args,
                                                 std::chrono::milliseconds limit) {
  // Every way out of the coroutine runs this, including the early returns and exceptions, so no
  // probe is left running. deleteLater() avoids destroying the process while one of its own
  // signals is still being delivered.
  struct Later {
    void operator()(QProcess* p) const {
      if (!p) return;
      if (p->state() != QProcess::NotRunning) p->kill();
      p->deleteLater();
    }
  };
  std::unique_ptr<QProcess, Later> process(new QProcess());
  process->setProgram(program);
  process->setArguments(args);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  // Exit, failed start, time limit and excess output all compete to complete this; the first wins,
  // and the isCompleted() checks keep the others from completing it twice.
  SharedCompleter<bool> done(scope);
  QObject::connect(process.get(), &QProcess::finished, process.get(), [done](int, QProcess::ExitStatus s) mutable {
    if (!done.isCompleted()) done.complete(s == QProcess::NormalExit);
  });
  QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [done](QProcess::ProcessError e) mutable {
    // A program that never started emits no finished(), so without this the wait would last until
    // the timer. Other errors are left to finished() or the timer.
    if (e == QProcess::FailedToStart && !done.isCompleted()) done.complete(false);
  });
  TimerHandle timer = scope.clock().singleShot(limit, [done]() mutable {
    if (!done.isCompleted()) done.complete(false);
  });
  auto output = std::make_shared<QByteArray>();
  auto tooLong = std::make_shared<bool>(false);
  // Reads at most one byte beyond the limit: that byte is enough to tell "too long" from "exactly
  // at the limit", and the buffer cannot grow further.
  QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(),
                   [p = process.get(), output, tooLong, done]() mutable {
                     *output += p->read(kProbeOutputLimit + 1 - output->size());
                     if (output->size() > kProbeOutputLimit && !done.isCompleted()) {
                       *tooLong = true;
                       done.complete(false);
                     }
                   });
  process->start(QIODevice::ReadOnly);
  const bool normal = co_await done.future();
  timer.cancel();
  if (!normal || *tooLong || process->state() != QProcess::NotRunning) co_return std::nullopt;
  *output += process->read(kProbeOutputLimit + 1 - output->size());
  // Output that arrived just before the exit may still have been unread, so the limit is checked
  // once more after the last read.
  if (output->size() > kProbeOutputLimit) co_return std::nullopt;
  co_return ProbeResult{process->exitCode(), std::move(*output)};
}

QString ZantorRemoteLocalHost::hostFolder() {
  // ProgramW6432 names the 64-bit folder even in a 32-bit process, where ProgramFiles points to
  // the x86 one.
  QString base = qEnvironmentVariable("ProgramW6432");
  if (base.isEmpty()) base = qEnvironmentVariable("ProgramFiles");
  if (base.isEmpty()) base = QStringLiteral("C:\\Program Files");
  return QDir(base).filePath(QStringLiteral("ZantorRemoteHost"));
}

QCoro::Task<ZantorRemoteLocalHost::Json> ZantorRemoteLocalHost::identity(Scope& scope) {
  Json result = Json::object();
  try {
    const QDir folder(hostFolder());
    const QString agent = folder.filePath(QStringLiteral("aidharbor-agent.exe"));
    if (!QFileInfo(agent).isFile()) co_return result;
    QStringList statusArgs;
    statusArgs << QStringLiteral("host-status");
    if (auto status = co_await runProbe(scope, agent, statusArgs, kHostProbeLimit); status && status->exitCode == 0) {
      Json j = parseOutsideJsonOrDiscard(status->output.toStdString());
      if (j.is_object()) result = std::move(j);
    }
    // The engine is asked only when the agent gave no id, and the agent's other fields are kept.
    // The probes run one after the other, so both time limits can add up.
    if (!result.contains("corvidexId") || result["corvidexId"].is_null()) {
      const QString engine = folder.filePath(QStringLiteral("ZantorRemoteHost.exe"));
      QStringList idArgs;
      idArgs << QStringLiteral("--get-id");
      if (auto id = co_await runProbe(scope, engine, idArgs, kHostProbeLimit); id && id->exitCode == 0) {
        const std::string text = QString::fromUtf8(id->output).trimmed().toStdString();
        if (isEngineId(text)) result["corvidexId"] = text;
      }
    }
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "the local Host's identity could not be read:" << e.what();
    result = Json::object();
  }
  co_return result;
}

bool ZantorRemoteLocalHost::matchesPeer(const Json& local, const std::string& peer) {
  if (!local.is_object() || !local.contains("corvidexId") || !local["corvidexId"].is_string()) return false;
  const std::string id = local["corvidexId"].get<std::string>();
  // Also rules out an empty id, which would otherwise equal a peer such as "/x" once that is cut
  // at the slash.
  if (!isEngineId(id)) return false;
  // Compares only the part before the first "/", "?" or "@": "123456789/r" counts as "123456789".
  // Without a separator the whole peer is compared.
  return peer.substr(0, peer.find_first_of("/?@")) == id;
}

QCoro::Task<> ZantorRemoteLocalHost::requireOtherComputer(Scope& scope, std::string peer) {
  const Json local = co_await identity(scope);
  if (matchesPeer(local, peer)) throw OwnComputerError();
}

}  // namespace zr

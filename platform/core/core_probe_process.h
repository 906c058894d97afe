#pragma once
// Test code: the test target that includes it defines ZR_CORE_PROBE, the probe program's path.

#include "testing/pump.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace zr::testing {

inline constexpr int kProbeWaitMs = 30000;

// A stand-in core in a process of its own, driven over its standard input and output as the
// module drives the library: one JSON command per line in, one JSON line per answer or event out.
class CoreProbeProcess {
public:
  using json = nlohmann::json;

  // `registry`, `configDir` empty: a folder of its own. `libraryPath`: searched before the
  // system's folders for the core's libraries. `environment`: variables set besides.
  explicit CoreProbeProcess(const QString& registry = {}, const QString& silenceMs = {}, const QString& configDir = {},
                            const QString& libraryPath = {},
                            const std::vector<std::pair<QString, QString>>& environment = {})
      : configPath_(configDir.isEmpty() ? config_.path() : configDir) {
    auto env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) env.insert(name, value);
    env.insert("ZANTORREMOTE_CONFIG_DIR", configPath_);
    env.insert("ZANTORREMOTE_RENDEZVOUS_DIR", registry.isEmpty() ? registry_.path() : registry);
    if (!silenceMs.isEmpty()) env.insert("ZANTORREMOTE_LOOPBACK_SILENCE_MS", silenceMs);
    if (!libraryPath.isEmpty()) env.insert("LD_LIBRARY_PATH", libraryPath);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine()) {
        const QByteArray line = process_.readLine().trimmed();
        if (!line.isEmpty()) lines_.push_back(json::parse(line.toStdString(), nullptr, false));
      }
    });
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { errors_ += process_.readAllStandardError().toStdString(); });
    process_.start(ZR_CORE_PROBE, {});
    EXPECT_TRUE(next([](const json& j) { return j.contains("ready"); })) << "the core starts";
  }
  ~CoreProbeProcess() { quit(); }
  CoreProbeProcess(const CoreProbeProcess&) = delete;
  CoreProbeProcess& operator=(const CoreProbeProcess&) = delete;

  // Asks the core to end and waits for it, killing it when it does not; its exit code, -1 when
  // it did not end by itself.
  int quit() {
    if (held_) release();
    const auto ended = [this] { return process_.state() == QProcess::NotRunning; };
    if (!ended()) {
      send({{"quit", true}});
      process_.closeWriteChannel();
      if (!pumpUntil(ended, kProbeWaitMs)) process_.kill();
      pumpUntil(ended, kProbeWaitMs);
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  qint64 processId() const { return process_.processId(); }

  // Holds the process still, true once every thread of it has stopped. kill() only asks: the
  // stop starts when the thread that took the signal next runs, and on a loaded machine the
  // others may go on serving until then.
  bool hold() {
    const pid_t pid = pid_t(processId());
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
    held_ = true;
    return pumpUntil([pid] { return allStopped(pid); }, kProbeWaitMs);
  }
  void release() {
    held_ = false;
    ::kill(pid_t(processId()), SIGCONT);
  }

  QString config() const { return configPath_; }
  const std::string& errors() const { return errors_; }

  void send(const json& command) { process_.write(QByteArray::fromStdString(command.dump() + "\n")); }

  // The earliest line not taken yet that satisfies `match`, waiting for it; it is taken.
  // Lines that other waits skip stay there for later ones.
  std::optional<json> next(const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    pumpUntil(
        [&] {
          taken_.resize(lines_.size(), false);
          for (size_t i = 0; i < lines_.size(); ++i)
            if (!taken_[i] && match(lines_[i])) {
              taken_[i] = true;
              found = lines_[i];
              return true;
            }
          return false;
        },
        kProbeWaitMs);
    return found;
  }
  // Any line printed so far (from the start) that satisfies `match`, waiting for it.
  std::optional<json> any(const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    pumpUntil(
        [&] {
          for (const auto& l : lines_)
            if (match(l)) {
              found = l;
              return true;
            }
          return false;
        },
        kProbeWaitMs);
    return found;
  }

  json sync(const std::string& op, const json& args = json::object()) {
    send({{"call", op}, {"args", args}});
    auto r = next([&](const json& j) { return j.value("call", "") == op && j.contains("result"); });
    return r ? (*r)["result"] : json();
  }
  // A future's answer: [0, value] or [1, code, message, details].
  json future(const std::string& op, const json& args = json::object()) {
    const int64_t port = nextPort_++;
    send({{"call", op}, {"args", args}, {"port", port}});
    auto r = next([&](const json& j) { return j.value("port", int64_t{-1}) == port; });
    return r ? (*r)["msg"] : json();
  }
  int64_t stream(const std::string& op, const json& args) {
    const int64_t port = nextPort_++;
    send({{"call", op}, {"args", args}, {"port", port}});
    return port;
  }
  // Whether this module takes what the core posts (releasing its hold) or keeps it back.
  void take(bool on) {
    send({{"take", on}});
    next([&](const json& j) { return j.contains("take"); });
  }
  json control(const std::string& name, const json& args = json::object()) {
    send({{"control", name}, {"args", args}});
    auto r = next([&](const json& j) { return j.value("control", "") == name; });
    return r ? (*r)["result"] : json();
  }

  // A JSON event of a stream: a global stream posts the text, a session stream [0, text].
  std::optional<json> event(int64_t port, const std::function<bool(const json&)>& match) {
    auto line = next([&](const json& j) {
      if (j.value("port", int64_t{-1}) != port) return false;
      auto e = eventOf(j);
      return e && match(*e);
    });
    if (!line) return std::nullopt;
    return eventOf(*line);
  }
  std::optional<json> eventNamed(int64_t port, const std::string& name) {
    return event(port, [&](const json& e) { return e.value("name", "") == name; });
  }
  // A frame notice of a session stream: [0, [1, display]].
  bool frameNotice(int64_t port) {
    return next([&](const json& j) {
             if (j.value("port", int64_t{-1}) != port || !j["msg"].is_array() || j["msg"].size() != 2) return false;
             const json& item = j["msg"][1];
             return item.is_array() && !item.empty() && item[0] == 1;
           })
        .has_value();
  }

private:
  // Whether every thread of `pid` is stopped (or gone): the state after the name in its stat.
  static bool allStopped(pid_t pid) {
    const QString tasks = QString("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty()) return false;
    for (const QString& id : ids) {
      QFile stat(tasks + "/" + id + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;  // the thread has ended
      const QByteArray line = stat.readAll();
      const qsizetype close = line.lastIndexOf(')');
      if (close < 0 || close + 2 >= line.size()) return false;
      const char state = line[close + 2];
      if (state != 'T' && state != 't' && state != 'Z' && state != 'X') return false;
    }
    return true;
  }

  static std::optional<json> eventOf(const json& line) {
    // A third member after the item is the hold that the module releases once it took the message.
    const json& msg = line["msg"];
    std::string text;
    if (msg.is_array() && msg.size() == 2 && msg[0] == 0 && msg[1].is_string()) text = msg[1];
    if (msg.is_array() && (msg.size() == 2 || msg.size() == 3) && msg[1].is_array() && msg[1].size() == 2 && msg[1][0] == 0 &&
        msg[1][1].is_string())
      text = msg[1][1];
    if (text.empty()) return std::nullopt;
    auto e = json::parse(text, nullptr, false);
    if (e.is_discarded()) return std::nullopt;
    return e;
  }

  QTemporaryDir config_, registry_;
  QString configPath_;
  QProcess process_;
  std::vector<json> lines_;
  std::vector<bool> taken_;
  int64_t nextPort_ = 100;
  std::string errors_;
  bool held_ = false;
};

// A session of `product` to `peer` that starts connecting at once, and the port of its stream.
struct ProbeSession {
  std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  int64_t stream = 0;
};
// Until the product counts no controller watching its screen: while one watches, it takes no
// setting change.
inline bool untilNoneWatches(CoreProbeProcess& product) {
  return pumpUntil(
      [&] {
        const nlohmann::json status = product.future("main_get_connect_status");
        return status.size() > 1 && status[1].is_string() &&
               nlohmann::json::parse(status[1].get<std::string>()).value("video_conn_count", -1) == 0;
      },
      kProbeWaitMs);
}

inline ProbeSession startSession(CoreProbeProcess& product, const std::string& peer, const std::string& password,
                                 bool terminal = false) {
  ProbeSession s;
  EXPECT_EQ(product.sync("session_add_sync",
                         {{"sessionId", s.id}, {"id", peer}, {"password", password}, {"isTerminal", terminal}}),
            nlohmann::json::array({"", true}));
  s.stream = product.stream("session_start", {{"sessionId", s.id}, {"id", peer}});
  return s;
}

}  // namespace zr::testing

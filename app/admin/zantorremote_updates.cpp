/*
 * Drives one update check at a time by running an outside program and reading the JSON status it
 * prints. check() keeps out overlapping runs, and runCheck() goes from phase to phase: it asks for
 * the state, offers the update, has it staged or installed, and ends in a restart or a handover.
 * Program runs go through runOnce(), with _run() and pause() adding polls and deadlines. Steps
 * report trouble by throwing, and runCheck() turns that into a log line and, where the user should
 * know, a dialog.
 */
#include "admin/zantorremote_updates.h"
#include "bridge/outside_json.h"

#include "admin/admin_log.h"
#include "admin/child_process.h"
#include "admin/update_programs.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace zr {

namespace {

using OJson = nlohmann::ordered_json;
using std::chrono::milliseconds;

// Covers program runs and pauses together while the progress dialog of a check is up: 45 s.
constexpr int64_t kCheckDialogLimitMs = 45000;
// At 1 s between polls, 30 polls take 30 s plus the program runs, so slow runs can meet the 45 s
// deadline first.
constexpr int kCheckingPolls = 30;
constexpr milliseconds kPollPause{1000};
constexpr milliseconds kShortActionLimit{15000};
// 1500 s, or 25 minutes.
constexpr milliseconds kLongActionLimit{1500 * 1000};

const char* const kFailedTitle = "Update could not finish";
const char* const kFailedMessage =
    "The update could not be securely completed. Check your connection and try again. Your PC has not been restarted.";

// Every way a check can fail; what the user sees is decided once, at the end of the check.
struct UpdateFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

QLabel* plainLabel(const QString& text, const char* objectName) {
  auto* label = new QLabel(text);
  label->setObjectName(objectName);
  // Version strings from the outside program end up in these labels; plain text keeps Qt from
  // reading markup into them.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* titleLabel(const QString& text) {
  auto* title = plainLabel(text, "updateDialogTitle");
  title->setStyleSheet("font-weight: 600; font-size: 16px;");
  return title;
}

bool isOneOf(const std::string& phase, std::initializer_list<const char*> phases) {
  return std::any_of(phases.begin(), phases.end(), [&](const char* p) { return phase == p; });
}

}  // namespace

std::string updatePhase(const OJson& status) {
  if (!status.is_object()) return {};
  auto it = status.find("phase");
  // A phase that is missing or not text, such as 3, gives "", which matches no phase that
  // runCheck() knows and so ends the check as a failure.
  return it != status.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString updateFieldText(const OJson& status, const char* key) {
  if (!status.is_object()) return {};
  auto it = status.find(key);
  if (it == status.end() || it->is_null()) return {};
  // Text is taken as it is, because dump() would keep its JSON quotes; a number such as 42 is
  // dumped below and becomes "42".
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

// scope_ is named from product, which works because product is declared, and so initialised,
// before it. product_ has been moved from by then.
ZantorRemoteUpdates::ZantorRemoteUpdates(WindowScope& scope, OverlayDialogManager& dialogs, std::string product_)
    : product(std::move(product_)), window_(scope), dialogs_(dialogs), scope_(scope, "updates " + product) {}

ZantorRemoteUpdates::~ZantorRemoteUpdates() { scope_.close(); }

QString ZantorRemoteUpdates::_helper() const {
  return programPath(window_, host() ? kHostAgentName : kViewerUpdaterName);
}

milliseconds ZantorRemoteUpdates::timeoutFor(const std::string& action) const {
  // Only the host's two queries get 15 s. The same actions of the viewer fall through to the long
  // limit, as do install, stage and restart.
  if (host() && (action == "check" || action == "status")) return kShortActionLimit;
  return kLongActionLimit;
}

QCoro::Task<OJson> ZantorRemoteUpdates::runOnce(const std::string& action, std::optional<int64_t> deadlineMs) {
  milliseconds limit = timeoutFor(action);
  if (deadlineMs) {
    const int64_t left = *deadlineMs - scope_.clock().nowMs();
    if (left <= 0) throw UpdateFailure("the check took too long");
    // The program may use only what is left: 40 s into a 45 s deadline, a limit of 15 s shrinks to
    // 5 s.
    limit = std::min(limit, milliseconds(left));
  }
  // A program that outlived its time-out may still be working: never start a second one beside it.
  if (lastRun_ && lastRun_->running()) throw UpdateFailure("an earlier update program is still running");
  ChildRequest request;
  request.program = _helper();
  request.arguments = {host() ? "update" : "viewer-update", QString::fromStdString(action)};
  request.limit = limit;
  request.outputLimitBytes = static_cast<qsizetype>(kSmallJsonBytes);
  const ChildResult result = co_await runChild(scope_, std::move(request), &lastRun_);
  if (!result.ok()) throw UpdateFailure(std::string(action) + ": " + endingName(result.ending));
  const OJson status = parseOutsideJsonOrDiscard(QString::fromLocal8Bit(result.output).toStdString());
  // Callers get a JSON object or an exception, so output that does not parse never reaches the
  // phase logic.
  if (!status.is_object()) throw UpdateFailure(action + ": the status is not a JSON object");
  co_return status;
}

QCoro::Task<> ZantorRemoteUpdates::pause(std::optional<int64_t> deadlineMs) {
  milliseconds wait = kPollPause;
  if (deadlineMs) {
    const int64_t left = *deadlineMs - scope_.clock().nowMs();
    if (left <= 0) throw UpdateFailure("the check took too long");
    wait = std::min(wait, milliseconds(left));
  }
  co_await sleepFor(scope_, wait);
  // The sleep was cut to the time left and can end right on the deadline, so the clock is read
  // again before another program run starts.
  if (deadlineMs && scope_.clock().nowMs() >= *deadlineMs) throw UpdateFailure("the check took too long");
}

QCoro::Task<OJson> ZantorRemoteUpdates::_run(std::string action, std::optional<int64_t> deadlineMs) {
  OJson status = co_await runOnce(action, deadlineMs);
  // A viewer command can return while its work goes on, so the polling happens here; the host's
  // callers have loops of their own. "status" is left out because it is the poll itself.
  if (!host() && action != "status") {
    // When longPolls runs out, the last status is returned still busy, and the caller fails on a
    // phase it cannot use.
    for (int i = 0; i < longPolls && isOneOf(updatePhase(status), {"checking", "downloading"}); ++i) {
      co_await pause(deadlineMs);
      status = co_await runOnce("status", deadlineMs);
    }
  }
  co_return status;
}

QCoro::Task<bool> ZantorRemoteUpdates::_confirm(QString title, QString message, QString actionLabel) {
  WindowScope& scope = window_;
  // The texts are copied into the builder and scope refers to the window itself, so the builder
  // does not depend on this coroutine's parameters.
  OverlayDialogManager::Builder<bool> builder = [&scope, title, message, actionLabel](DialogContext<bool>& ctx) {
    auto close = ctx.close;
    auto* dialog = new CustomAlertDialog(
        scope, {.title = titleLabel(title),
                .content = plainLabel(message, "updateDialogMessage"),
                .actions = {dialogButton(
                                scope, "Cancel", [close] { close(false); }, true),
                            dialogButton(scope, actionLabel.toStdString(), [close] { close(true); })},
                .onSubmit = [close] { close(true); },
                .onCancel = [close] { close(false); }});
    return static_cast<QWidget*>(dialog);
  };
  auto shown = dialogs_.show<bool>(std::move(builder), true, true);
  const std::optional<bool> answer = co_await guardedBy(scope_, std::move(shown));
  // A dialog that goes away without a choice leaves no answer, which counts as a refusal.
  co_return answer.value_or(false);
}

std::string ZantorRemoteUpdates::showProgress(const QString& title, const QString& text) {
  // The counter keeps the tags apart, as in update-progress-technician-1 and then -2, so removing
  // one dialog cannot hit a later one.
  const std::string tag = "update-progress-" + product + "-" + std::to_string(++progressCounter_);
  WindowScope& scope = window_;
  OverlayDialogManager::Builder<bool> builder = [&scope, title, text](DialogContext<bool>&) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar;
    bar->setObjectName("updateProgressBar");
    // An equal minimum and maximum make Qt show a busy bar, as there is no percentage to report.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    layout->addWidget(plainLabel(text, "updateDialogMessage"));
    auto* dialog = new CustomAlertDialog(scope, {.title = titleLabel(title), .content = content});
    return static_cast<QWidget*>(dialog);
  };
  // Only the flow removes it: no outside click, no Escape, no back.
  auto shown = dialogs_.show<bool>(std::move(builder), false, false, tag);
  return tag;
}

void ZantorRemoteUpdates::removeProgress(const std::string& tag) { dialogs_.dismissByTag(tag); }

QCoro::Task<> ZantorRemoteUpdates::check(UpdateCheckOptions options) {
  // A check asked for while another runs ends at once and is not queued. Standing before the
  // startup reset, this also leaves the remembered refusal alone.
  if (_working) co_return;
  if (options.startup) _dismissedAutomatically = false;
  _working = true;
  // A destructor clears the flag, so an exception out of runCheck() cannot lock out later checks.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{_working};
  co_await runCheck(options);
}

QCoro::Task<> ZantorRemoteUpdates::runCheck(UpdateCheckOptions options) {
  const bool automatic = options.startup || options.background;
  // Decides whether a failure gets a dialog. It starts true for a check the user asked for and is
  // raised later at steps whose failure should not go unseen, such as after an accepted offer.
  bool notify = !automatic;
  QString failure = kFailedMessage;
  bool failed = false;
  const QString edition = host() ? "Host" : "Viewer";
  try {
    OJson status;
    // The host shows progress even for automatic checks. An automatic viewer check takes the other
    // branch, with neither dialog nor deadline.
    if (host() || !automatic) {
      const std::string tag =
          showProgress("Checking for updates…", "Checking for a newer approved " + edition + " release.");
      try {
        const int64_t deadline = scope_.clock().nowMs() + kCheckDialogLimitMs;
        status = co_await _run("check", deadline);
        for (int i = 0; i < kCheckingPolls && updatePhase(status) == "checking"; ++i) {
          co_await pause(deadline);
          status = co_await _run("status", deadline);
        }
      } catch (...) {
        removeProgress(tag);
        throw;
      }
      removeProgress(tag);
    } else {
      status = co_await _run("check");
    }

    std::string phase = updatePhase(status);
    if (phase == "failed") {
      // An update that failed earlier is reported at startup too, but a background check stays
      // silent about it.
      if (!options.background) notify = true;
      throw UpdateFailure("a previous update did not finish");
    }
    if (phase == "current") {
      if (!automatic)
        co_await _confirm("ZantorRemote " + edition + " is up to date",
                          "No newer approved release is available for this app and operating system. Host and Viewer "
                          "updates are checked separately.",
                          "OK");
      co_return;
    }
    if (phase != "available" && phase != "ready") throw UpdateFailure("unexpected phase");
    // Only background checks honour an earlier refusal; a check the user asked for makes the offer
    // again.
    if (!host() && options.background && _dismissedAutomatically) co_return;
    // Fixed before anything is staged: an update found ready at startup goes to the handover
    // without a question, while one staged during this check still asks.
    const bool readyAtStartup = options.startup && phase == "ready";

    if (phase == "available") {
      const QString version = updateFieldText(status, "version");
      const QString offer =
          host() ? "Install version " + version +
                       " automatically? Host will briefly disconnect and restart. Your computer will stay on."
                 : "Version " + version + " is ready to download. Cancel to be reminded next time Viewer starts.";
      const bool accepted = co_await _confirm("ZantorRemote update available", offer, "Update");
      if (!accepted) {
        if (!host()) _dismissedAutomatically = true;
        co_return;
      }
      notify = true;
      const std::string tag = showProgress("Updating ZantorRemote", "Downloading and verifying the signed update…");
      try {
        if (host()) {
          status = co_await _run("install");
          // "ready" counts as busy here because the install is expected to go on by itself. After
          // an install, the host question below is therefore reached only when the polls run out
          // in that phase.
          for (int i = 0; i < longPolls && isOneOf(updatePhase(status), {"downloading", "checking", "ready"}); ++i) {
            co_await pause(std::nullopt);
            status = co_await _run("status");
          }
        } else {
          status = co_await _run("stage");
        }
      } catch (...) {
        removeProgress(tag);
        throw;
      }
      removeProgress(tag);
      phase = updatePhase(status);
      if (host() && (phase == "installing" || phase == "completed")) co_return;
    }

    if (phase != "ready") throw UpdateFailure("the update is not ready");
    const QString version = updateFieldText(status, "version");
    if (host()) {
      const bool accepted = co_await _confirm(
          "Host update ready",
          "Install version " + version + " and restart Host automatically? Your computer will stay on.", "Update");
      if (!accepted) co_return;
      notify = true;
      co_await _run("restart");
      co_return;
    }
    if (!readyAtStartup) {
      const bool accepted = co_await _confirm("Update ready",
                                              "Restart Viewer to use version " + version +
                                                  ". Cancel to finish automatically the next time you open Viewer.",
                                              "Restart Viewer");
      if (!accepted) {
        _dismissedAutomatically = true;
        co_return;
      }
    }
    notify = true;
    AdminPrograms programs = adminPrograms(window_);
    const PreparedRunner runner = prepareUpdateRunner(_helper(), programs.copyFile);
    if (runner.path.isEmpty()) {
      // The runner's own error text replaces the general message in the final dialog.
      failure = runner.error;
      throw UpdateFailure("the update runner could not be prepared");
    }
    const QStringList arguments = {"viewer-restart", QString::number(QCoreApplication::applicationPid()),
                                   updateFieldText(status, "build")};
    // The process exits only once the runner has started; otherwise the user would lose the app
    // with nothing running to finish the update.
    if (!programs.startDetached(runner.path, arguments)) throw UpdateFailure("the update runner did not start");
    qCInfo(lcAdmin) << "handing over to the update runner";
    programs.exitProcess(0);
    co_return;
  } catch (const std::exception& e) {
    qCDebug(lcAdmin) << "update check failed:" << e.what();
    // C++ does not allow co_await inside a catch handler, so the failure is only noted here and
    // the dialog follows after it.
    failed = true;
  }
  if (failed && notify) co_await _confirm(kFailedTitle, failure, "OK");
}

}  // namespace zr

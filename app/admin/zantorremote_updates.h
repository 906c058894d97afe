#pragma once
// Self-update of the technician ("Viewer") and host editions through their outside
// update programs: the driver asks the program for the update state, walks the user
// through the offer, progress and restart dialogs, tells the program to stage or
// install, and restarts. It downloads, verifies and installs nothing itself.

#include "foundation/core/scope.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class ChildWatch;
class OverlayDialogManager;
class WindowScope;

inline constexpr const char* kProductHost = "host";
inline constexpr const char* kProductTechnician = "technician";

struct UpdateCheckOptions {
  bool startup = false;
  bool background = false;
};

class ZantorRemoteUpdates {
public:
  ZantorRemoteUpdates(WindowScope& scope, OverlayDialogManager& dialogs, std::string product);
  // Ends the running check's flow before the driver goes.
  ~ZantorRemoteUpdates();
  ZantorRemoteUpdates(const ZantorRemoteUpdates&) = delete;
  ZantorRemoteUpdates& operator=(const ZantorRemoteUpdates&) = delete;

  const std::string product;
  // How many status polls a long action waits through before it stops waiting.
  int longPolls = 1500;

  // One check with its dialogs over the window; never fails towards the caller. The
  // page that owns the driver runs it as a flow of its own scope, so it ends first.
  QCoro::Task<> check(UpdateCheckOptions options = {});
  bool working() const { return _working; }
  bool dismissedAutomatically() const { return _dismissedAutomatically; }

  QString _helper() const;

private:
  using OJson = nlohmann::ordered_json;
  bool host() const { return product == kProductHost; }
  std::chrono::milliseconds timeoutFor(const std::string& action) const;
  // Runs the program once for `action`; fails past `deadlineMs` (a time of the scope's clock).
  QCoro::Task<OJson> _run(std::string action, std::optional<int64_t> deadlineMs = std::nullopt);
  QCoro::Task<OJson> runOnce(const std::string& action, std::optional<int64_t> deadlineMs);
  QCoro::Task<> pause(std::optional<int64_t> deadlineMs);
  QCoro::Task<bool> _confirm(QString title, QString message, QString actionLabel);
  std::string showProgress(const QString& title, const QString& text);
  void removeProgress(const std::string& tag);
  QCoro::Task<> runCheck(UpdateCheckOptions options);
  QCoro::Task<> applyViewer(const OJson& status, bool& notify, QString& failure);

  WindowScope& window_;
  OverlayDialogManager& dialogs_;
  Scope scope_;
  bool _working = false;
  bool _dismissedAutomatically = false;
  // The last program started; one that outlived its time-out is never joined by another.
  std::shared_ptr<ChildWatch> lastRun_;
  int progressCounter_ = 0;
};

// The phase of an update status; "" when it has none.
std::string updatePhase(const nlohmann::ordered_json& status);
// "version" and "build" as text ("build" in decimal when it is a number).
QString updateFieldText(const nlohmann::ordered_json& status, const char* key);

}  // namespace zr

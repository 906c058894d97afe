#pragma once
// The Manage Users window: the access editor in a window of its own that never holds the
// account's session. Its reads and saves travel as window calls to the main window, whose
// owner object checks the caller and the account's right, makes the request with the
// technician page's client and answers.

#include "access/manage_users_editor.h"
#include "foundation/async/async.h"
#include "foundation/window/desktop_multi_window.h"
#include "workspace/zantorremote_api.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace zr {

class WindowRegistry;
class WindowScope;

inline constexpr const char* kManageUsersCall = "zantorremote-manage-users";
inline constexpr const char* kManageUsersTitle = "Manage Users — ZantorRemote Viewer";

namespace manage_users_text {
inline constexpr const char* kAccessEnded = "Access ended. Close this window and sign in again.";
inline constexpr const char* kInvalidRequest = "Invalid access request.";
inline constexpr const char* kInvalidChanges = "Invalid access changes.";
inline constexpr const char* kNotCompleted = "Could not complete the access request. Close and try again.";
inline constexpr const char* kSignInFirst = "Sign in with an Admin or Group Admin account.";
inline constexpr const char* kNoViewer = "The Viewer window is no longer available.";
inline constexpr const char* kNoViewerReopen = "The Viewer window is no longer available. Close and reopen Manage Users.";
inline constexpr const char* kNoHandshake = "Sign in to Viewer, then reopen Manage Users.";
}  // namespace manage_users_text

// The main window's owner of the one Manage Users window.
class ZantorRemoteManageUsersWindow {
public:
  using Json = nlohmann::ordered_json;
  explicit ZantorRemoteManageUsersWindow(WindowScope& main);

  void configure(ZantorRemoteApi* api, bool allowed);
  // One opening at a time: a second call during an opening awaits the same one.
  QCoro::Task<> open(bool dark);
  QCoro::Task<> close();
  QCoro::Task<Json> handle(int64_t fromWindowId, Json arguments);

  std::optional<int64_t> ownedWindow() const { return owned_; }
  uint64_t generation() const { return generation_; }

private:
  QCoro::Task<> _open(bool dark);
  QCoro::Task<> runOpening(std::shared_ptr<SharedCompleter<bool>> done, bool dark);
  bool accessible(int64_t from) const;
  Json ended() const;

  WindowScope& main_;
  ZantorRemoteApi* api_ = nullptr;
  bool allowed_ = false;
  std::optional<int64_t> owned_;
  uint64_t generation_ = 0;
  std::shared_ptr<SharedCompleter<bool>> pending_;
};

// The window's stand-in for the service client: requests become window calls to the main window.
class ZantorRemoteManageUsersWindowApi : public ZantorRemoteApi {
public:
  using Invoke = std::function<QCoro::Task<Json>(Json message)>;
  ZantorRemoteManageUsersWindowApi(Scope& scope, Invoke invoke);
  QCoro::Task<Json> request(std::string path, std::optional<Json> body = {}) override;
  Invoke invoke;

private:
  Scope& flows_;
};

// The window's page: the ready handshake, then the editor.
class _ManageUsersNativePage : public QWidget, public MultiWindowListener {
public:
  _ManageUsersNativePage(WindowScope& window, int64_t windowId, QWidget* parent = nullptr);
  ~_ManageUsersNativePage() override;

  bool ready() const { return ready_; }
  QString errorText() const;
  ZantorRemoteManageUsers* editor() const { return editor_; }
  ZantorRemoteManageUsersWindowApi& proxy() { return *proxy_; }
  void onWindowClose() override;

private:
  QCoro::Task<> _prepare();
  QCoro::Task<> _close(bool saved);
  QCoro::Task<> closeFromEditor(bool saved) { return _close(saved); }

  WindowScope& window_;
  int64_t windowId_;
  std::unique_ptr<Scope> scope_;
  std::unique_ptr<ZantorRemoteManageUsersWindowApi> proxy_;
  bool ready_ = false;
  bool closing_ = false;
  std::optional<std::string> error_;
  QStackedWidget* stack_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  ZantorRemoteManageUsers* editor_ = nullptr;
};

// The start of the window's process (the foundation's runManageUsersWindow).
QCoro::Task<> runZantorRemoteManageUsersWindow(WindowScope& window, int64_t windowId, bool dark);

// The main window's answer to the call, through the window's owner (made on first use).
void registerManageUsersCalls(WindowRegistry& registry);
// The window's owner in the main window's scope.
ZantorRemoteManageUsersWindow& manageUsersOwner(WindowScope& main);

}  // namespace zr

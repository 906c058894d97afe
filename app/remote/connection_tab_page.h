#pragma once
// The remote-desktop window: one tab per session over the tab frame, each tab's
// header with its connection picture, the tab menu, the window calls the window
// answers, and when the window may close and closes.

#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_kinds.h"
#include "foundation/services/window_calls.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

namespace zr {

class RemotePage;
class WindowScope;

// Where a camera window differs from a remote-desktop window; all else is one implementation.
struct SessionWindowTraits {
  WindowType kind;
  DesktopTabType tabType;
  const char* openCall;   // the call that adds a tab
  const char* logPrefix;  // of every call's log line
  bool camera;            // camera pages; whole peer id labels; no relative-mouse hint or flags
};
inline constexpr SessionWindowTraits kRemoteDesktopTraits{WindowType::RemoteDesktop, DesktopTabType::remoteScreen,
                                                          "new_remote_desktop", "[Remote Page]", false};
inline constexpr SessionWindowTraits kViewCameraTraits{WindowType::ViewCamera, DesktopTabType::viewCamera,
                                                       "new_view_camera", "[View Camera Page]", true};

// The window's tab state: made once per window, it outlives rebuilds of the view.
class ConnectionTabPageState : public QObject {
  Q_OBJECT
public:
  ConnectionTabPageState(WindowScope& scope, nlohmann::ordered_json params,
                         const SessionWindowTraits& traits = kRemoteDesktopTraits);
  ~ConnectionTabPageState() override;
  static ConnectionTabPageState* of(WindowScope& scope);

  const std::shared_ptr<DesktopTabController>& tabController() const { return tabController_; }
  const nlohmann::ordered_json& params() const { return params_; }
  const SessionWindowTraits& traits() const { return traits_; }
  const std::optional<std::string>& peerId() const { return peerId_; }
  int64_t windowId() const;
  RemotePage* pageOf(const std::string& key) const;

  // Answers one window call; throws for an argument that cannot be used.
  QCoro::Task<Json> remoteMethodHandler(std::string method, Json arg, int64_t fromWindowId);
  // May the window close; clears the tabs when it may.
  QCoro::Task<bool> handleWindowCloseButton();
  // The tab's close button and the menu's "Close": answers whether the tab closed.
  QCoro::Task<bool> closeTab(std::string key);
  void onRemoveId(const std::string& id);
  void onSelected(const std::string& key);
  // The menu of one tab; none while its session has no peer information.
  QWidget* tabMenuBuilder(const std::string& key, QWidget* context);
  // Runs a close attempt of the window; false when none is needed any more.
  int closeAttempts() const { return closeAttempts_; }

private:
  void addTab(const nlohmann::ordered_json& params);
  void updateRemoteCount();
  QCoro::Task<> loopCloseWindow();
  QCoro::Task<> placeNewConnection(std::string peer, int tabsBefore, std::optional<int> display,
                                   std::optional<QRectF> screenRect, bool toFront = true);

  WindowScope& scope_;
  nlohmann::ordered_json params_;
  const SessionWindowTraits& traits_;
  std::shared_ptr<DesktopTabController> tabController_;
  std::optional<std::string> peerId_;
  bool isScreenRectSet_ = false;
  std::optional<int> display_;
  int closeAttempts_ = 0;
  // Last: the state's own flows end before its members go.
  OwnedScope flows_;
};

// The connection kind of a tab's session as its header tells it.
bool isTechnicianEdition(WindowScope& scope);

// The window's root: the input source is read anew, then the tab page is shown.
QWidget* buildDesktopRemoteScreen(WindowScope& scope, const nlohmann::ordered_json& params,
                                  const SessionWindowTraits& traits = kRemoteDesktopTraits);

class WindowRegistry;
// Remote-desktop windows show this tab page (it answers their close request) and answer their calls from it.
void registerRemoteDesktopWindow(WindowRegistry& registry);
// Camera windows: the same tab page over camera pages.
void registerViewCameraWindow(WindowRegistry& registry);

// The JSON of where this window and its selected session's canvas and cursor are.
Json remoteWindowCoordsJson(const QRectF& windowRect, RemotePage& page);

}  // namespace zr

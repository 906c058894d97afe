#pragma once
// A remote-desktop (or camera) tab's session: the session object that the tab
// creates and starts, and the least page that shows it until the remote page
// is built. Tab pages of other engineers call `startRemoteSession`.

#include "foundation/core/observable.h"
#include "foundation/core/window_kinds.h"
#include "session/audit.h"
#include "session/ffi.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;

namespace zr {

class RemoteImageView;

class WindowScope;
struct WindowServices;

// The start arguments of a tab from its window parameters ("id", "password",
// "forceRelay", "switch_uuid", "isSharedPassword", "connToken", "tab_window_id",
// "session_id", "display", "displays", "isRDP"); `kind` says the tab's kind.
StartArgs startArgsFromParams(const nlohmann::ordered_json& params, WindowType kind);

// Builds the tab's session object (with the tab's session id when it moved here),
// registers it under the peer id with the peer's shared states, starts it and
// installs its dispatcher as the window's fallback for global events.
std::shared_ptr<FFI> startRemoteSession(WindowScope& scope, const std::string& peerId,
                                        const nlohmann::ordered_json& params,
                                        WindowType kind = WindowType::RemoteDesktop);

// Closes the tab's session object and removes what it registered; `closeSession`
// is false when another window took the session over.
void closeRemoteSession(WindowScope& scope, std::shared_ptr<FFI> ffi, bool closeSession);

// The window call "get_cached_session_data" {"id", "close"}: the cached summary of
// the peer's session in this window, none when there is none; with "close" the
// tab lets the session go without ending it.
nlohmann::ordered_json answerCachedSessionData(WindowScope& scope, const nlohmann::ordered_json& argument);

// Puts the input layer's regions around a session page's image (touch
// gestures); the module's entry registers it in each window's scope.
struct RemoteImageInput {
  std::function<void(QWidget& image, const std::shared_ptr<FFI>& ffi, bool isCamera)> attach;
};

// The least session page: peer name, platform and displays, and what went wrong.
class RemoteSessionPage : public QWidget, public SessionObjectPage {
  Q_OBJECT
public:
  RemoteSessionPage(WindowScope& scope, WindowType kind, const nlohmann::ordered_json& params,
                    QWidget* parent = nullptr);
  ~RemoteSessionPage() override;

  const std::shared_ptr<FFI>& ffi() const override { return ffi_; }
  // The session moved to another window: let it go without ending it.
  void releaseMovedSession();
  QString readOut() const;

private:
  void refresh();
  QPointer<WindowScope> scope_;
  std::shared_ptr<FFI> ffi_;
  QLabel* title_ = nullptr;
  QLabel* details_ = nullptr;
  QLabel* notice_ = nullptr;
  QPointer<RemoteImageView> image_;
  Subscription noticeSub_;
  Subscription displaysSub_;
};

// Puts the session layer behind the foundation's hooks: the global session object,
// the session windows' page and their window calls.
void installSessionServices(WindowServices& services);

}  // namespace zr

#pragma once
// One tab of a remote-desktop window: the tab's session object and its start,
// the layers over the remote image, who holds the keyboard, the window's focus
// and frame events, and the session's teardown when the tab goes.

#include "session/audit.h"
#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "session/ffi.h"
#include "remote/image_paint.h"
#include "dialogs/overlays/blockable_overlay.h"
#include "remote/remote_toolbar.h"
#include "dialogs/overlays/quality_monitor.h"
#include "foundation/window/desktop_multi_window.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class BlockableOverlay;
class BlockableOverlayState;
class CursorPaint;
class ImagePaint;
class KeyFocusScope;
class QualityMonitor;
class RemoteToolbar;
class ZantorRemoteFileDropTarget;
class ToolbarState;
class ViewStyleUpdater;
class WindowScope;
class ZantorRemoteClipboardStatus;
class ZantorRemoteRecovery;

// Per window: a peer whose tab moves to another window keeps its core session (false).
// Camera pages keep a map of their own.
struct CloseSessionOnDispose {
  std::map<std::string, bool> byPeer;
  static CloseSessionOnDispose& of(WindowScope& scope, bool camera = false);
};

struct RemotePageParams {
  std::string id;
  std::shared_ptr<ToolbarState> toolbarState;
  // Only for a tab moved here: the running core session to take over.
  std::optional<Uuid> sessionId;
  std::shared_ptr<DesktopTabController> tabController;
  // Password, relay, switch token and, for a moved tab, its window and displays.
  StartArgs start;
  // A peer's camera: no keyboard, no remote cursor, no strip; the toolbar stays in relative mode.
  bool camera = false;
};

class RemotePage : public QWidget, public SessionTabPage, public SessionObjectPage, private MultiWindowListener {
  Q_OBJECT
public:
  RemotePage(WindowScope& scope, RemotePageParams params, QWidget* parent = nullptr);
  ~RemotePage() override;

  const std::string& id() const { return params_.id; }
  const std::shared_ptr<FFI>& ffi() const override { return ffi_; }
  Uuid sessionId() const { return sessionId_; }
  ToolbarState& toolbarState() const { return *params_.toolbarState; }
  const std::shared_ptr<ToolbarState>& toolbarStatePtr() const { return params_.toolbarState; }

  bool isCameraPage() const override { return params_.camera; }
  std::optional<int> currentDisplay() const override;

  // The pointer entered or left the remote image; a button went down on it.
  void enterView();
  void leaveView(QPointF at);
  void onPointerDownImage();

  // What tests and the window read of the page.
  bool isWindowBlur() const { return isWindowBlur_; }
  bool isImageReady() const;
  bool isSelectedTab() const;
  bool windowsCanFocusRemoteInput() const;
  Observable<bool>& cursorOverImage() { return cursorOverImage_; }
  KeyFocusScope* focusNode() const { return focusNode_; }
  ImagePaint* imagePaint() const { return imagePaint_; }
  CursorPaint* cursorPaint() const { return cursorPaint_; }
  RemoteToolbar* toolbar() const { return toolbar_; }
  QWidget* dialogHost() const;
  BlockableOverlayState& overlayState() const { return *overlayState_; }
  bool pointerLockCenterPending() const { return pointerLockTimer_.isActive(); }

  // The window's events, as the multi-window extension reports them.
  void onWindowFocus() override;
  void onWindowBlur() override;
  void onWindowMinimize() override;
  void onWindowMaximize() override;
  void onWindowRestore() override;
  void onWindowResize() override;
  void onWindowMove() override;

  // Called by the focus node.
  void onFocusChange(bool focused);

protected:
  void resizeEvent(QResizeEvent*) override;

private:
  void start();
  void onFirstImage();
  void rebuild();
  void buildImageStack();
  void placeLayers();
  void rebuildClipboardStatus();
  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer();
  void afterFirstFrame(std::function<void()> f);
  void requestFocus();
  void dispose();
  // The technician edition takes a lost connection over from the session's own reconnect.
  void startRecovery();
  QCoro::Task<> normalizeWaylandKeyboardModeIfNeeded();
  QCoro::Task<> cancelFileClipboard();

  WindowScope& scope_;
  RemotePageParams params_;
  std::shared_ptr<FFI> ffi_;
  Uuid sessionId_;
  bool disposed_ = false;
  bool readyShown_ = false;
  bool isWindowBlur_ = false;
  Observable<bool> cursorOverImage_{false};
  Observable<bool>* zoomCursor_ = nullptr;
  Observable<bool>* showRemoteCursor_ = nullptr;
  Observable<bool>* keyboardEnabled_ = nullptr;
  Observable<bool>* remoteCursorMoved_ = nullptr;
  std::string uniqueKey_;
  std::shared_ptr<BlockableOverlayState> overlayState_;
  TimerHandle pointerLockTimer_;
  TimerHandle edgeScrollTicker_;
  std::optional<int> toolbarInstanceId_;
  std::function<void(bool)> onEnterOrLeaveImage4Toolbar_;
  bool waylandNormalized_ = false;
  bool waylandNormalizing_ = false;
  Observable<QualityMonitorData> quality_;

  // Layers, bottom to top, inside `stage_`; the blocking overlay wraps the stage. All are the
  // page's own: only `rebuild()` and the destructor delete them, and each pointer is nulled
  // before its widget goes, so that the layers' resize hooks, which run meanwhile, find none.
  QWidget* stage_ = nullptr;
  BlockableOverlay* overlay_ = nullptr;
  BlockableOverlay* emptyOverlay_ = nullptr;
  QWidget* mobileActions_ = nullptr;
  KeyFocusScope* focusNode_ = nullptr;
  // What holds the image stack: the focus node, or a camera page's plain canvas.
  QWidget* canvas_ = nullptr;
  QWidget* imageStack_ = nullptr;
  ImagePaint* imagePaint_ = nullptr;
  CursorPaint* cursorPaint_ = nullptr;
  QualityMonitor* qualityMonitor_ = nullptr;
  RemoteToolbar* toolbar_ = nullptr;
  ZantorRemoteClipboardStatus* clipboardStatus_ = nullptr;
  // The technician's file drop over the image, while the image shows.
  std::unique_ptr<ZantorRemoteFileDropTarget> fileDrop_;
  ViewStyleUpdater* viewStyleUpdater_ = nullptr;
  std::vector<Subscription> subs_;
  Subscription isSetSub_;
  bool listening_ = false;
  std::unique_ptr<ZantorRemoteRecovery> recovery_;
  // Last: the page's flows and timers end before its members go; closed when the page is disposed.
  OwnedScope flows_;
};

// The keyboard focus node of the remote image and its pointer region: the input
// layer's hook turns its key and pointer events into the session's input.
class KeyFocusScope : public QWidget {
  Q_OBJECT
public:
  KeyFocusScope(RemotePage& page, QWidget* parent);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }
  void resizeEvent(QResizeEvent*) override;

private:
  RemotePage& page_;
};

}  // namespace zr

#pragma once
// The session object: ties one session of the core, known by its session id, to
// the models its views watch. A session tab owns one; every window has a global
// one that is built the same way but never started. It owns the session's scope,
// a scope inside its window's: the models run their flows, timers and core calls
// through it, and closing or destroying the session object closes it first.

#include "session/conn_type.h"
#include "bridge/core_stream.h"
#include "bridge/event_to_ui.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/ffi/session_scope.h"
#include "peers/ab_model.h"
#include "peers/group_model.h"
#include "peers/peers.h"
#include "session/placeholder_models.h"
#include "session/print_requests.h"
#include "render/render_host.h"
#include "input/shortcuts/shortcut_model.h"
#include "session/state_models.h"
#include "peers/user_model.h"
#include "bridge/uuid.h"

#include <qcoro/qcorotask.h>

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class FfiModel;
class FfiRenderHost;
class OverlayDialogManager;
class PeerInfo;
class WindowScope;

struct StartArgs {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  std::optional<std::string> switchUuid;
  std::optional<std::string> password;
  std::optional<bool> isSharedPassword;
  std::optional<std::string> connToken;
  std::optional<bool> forceRelay;
  // The window that held the session before.
  std::optional<int64_t> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int>> displays;
};

class FFI : public QObject {
  Q_OBJECT
public:
  explicit FFI(WindowScope& scope, std::optional<Uuid> sessionId = std::nullopt);
  // Closes the session's scope (its flows unwind while its objects exist), then the objects go.
  ~FFI() override;

  const Uuid sessionId;

private:
  // Before the models: what they hold goes after them.
  WindowScope& scope_;
  SessionScope session_;
  std::unique_ptr<FfiRenderHost> renderHost_;

public:
  std::string id;
  ConnType connType = ConnType::defaultConn;
  // The core reported the session's end ("close"); the object stays until its page closes it.
  bool closed = false;

  // Built in this order; the models read the session id above.
  std::unique_ptr<ImageModel> imageModel;
  std::unique_ptr<FfiModel> ffiModel;
  std::unique_ptr<CursorModel> cursorModel;
  std::unique_ptr<CanvasModel> canvasModel;
  std::unique_ptr<ServerModel> serverModel;
  std::unique_ptr<ChatModel> chatModel;
  std::unique_ptr<FileModel> fileModel;
  std::shared_ptr<UserModel> userModel;
  std::shared_ptr<PeerTabModel> peerTabModel;
  std::shared_ptr<AbModel> abModel;
  std::shared_ptr<GroupModel> groupModel;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel;
  std::unique_ptr<RecordingModel> recordingModel;
  std::unique_ptr<InputModel> inputModel;
  std::unique_ptr<ElevationModel> elevationModel;
  std::unique_ptr<CmFileModel> cmFileModel;
  std::unique_ptr<TextureModel> textureModel;
  std::unique_ptr<ShortcutModel> shortcutModel;
  std::shared_ptr<Peers> recentPeersModel;
  std::shared_ptr<Peers> favoritePeersModel;
  std::shared_ptr<Peers> lanPeersModel;
  std::unique_ptr<PrintRequests> printRequests;

  // Created on first use; lives as long as the session object.
  OverlayDialogManager& dialogManager();
  PeerInfo& pi() const;

  // Returns at once; the session then runs on its stream.
  void start(std::string id, StartArgs args = {});
  // Closes the session's scope at once, then completes once the models are cleared and,
  // with closeSession, the core closed the session. A flow of the window.
  QCoro::Task<> close(bool closeSession = true);
  // A frame or texture of the peer arrived: the first one ends the wait for an image.
  void onFrameArrived();
  void login(const std::string& osUsername, const std::string& osPassword, const Uuid& sessionId,
             const std::string& password, bool remember);
  void send2FA(const Uuid& sessionId, const std::string& code, bool trustThisDevice);
  QCoro::Task<bool> invokeMethod() { co_return false; }

  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalEndpoint> model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const OJson& evt);
  const std::map<int, std::shared_ptr<TerminalEndpoint>>& terminals() const { return terminals_; }

  // Applies the display restore that waits for the first image, at most once.
  void applyPendingMonitorRestore();

  // The window, and the session's own scope inside it.
  WindowScope& scope() const { return scope_; }
  SessionScope& sessionScope() { return session_; }
  // The window's bridge as the session sees it: its futures and streams end with the session.
  Corvidex& bind() const { return session_.bind(); }
  PlatformFFI& platformFFI() const;
  bool isStreaming() const { return stream_.isActive(); }
  // What reached the placeholder models, in order.
  const std::vector<std::string>& placeholderTrace() const { return *trace_; }
  bool gpuTextureAvailable() const { return hasGpuTextureRender_; }

private:
  void onStreamItem(EventToUI item);
  QCoro::Task<> handOver(int64_t tabWindowId, std::string peerId, bool closeSource);
  // What the first image of a connection waits for.
  QCoro::Task<> onFirstImage();

  std::shared_ptr<std::vector<std::string>> trace_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<OverlayDialogManager> dialogManager_;
  std::map<int, std::shared_ptr<TerminalEndpoint>> terminals_;
  StreamSubscription stream_;
  EventHandler dispatcher_;
  bool hasGpuTextureRender_ = false;
  std::optional<int64_t> tabWindowId_;
  std::optional<int> display_;
  bool sourceAsked_ = false;
  // A later start opens a new subscription; items of an older one are dropped.
  uint64_t generation_ = 0;
};

// Dismisses the session's waiting-for-image dialog.
void clearWaitingForImage(OverlayDialogManager& dialogManager, const Uuid& sessionId);

// Switches the tab of `ffi` to one display or, with -1, to all of them.
void openMonitorInTheSameTab(int display, FFI& ffi, PeerInfo& pi, bool updateCursorPos = true,
                             bool recordSelection = true);

}  // namespace zr

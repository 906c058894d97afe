#pragma once
// The session object: ties one session of the core, known by its session id, to
// the models its views watch. A session tab owns one; every window has a global
// one that is built the same way but never started.

#include "session/conn_type.h"
#include "bridge/core_stream.h"
#include "bridge/event_to_ui.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/models/ab_model.h"
#include "peers/models/group_model.h"
#include "peers/models/peers.h"
#include "session/placeholder_models.h"
#include "session/print_requests.h"
#include "session/render/render_host.h"
#include "input/shortcuts/shortcut_model.h"
#include "session/state_models.h"
#include "peers/models/user_model.h"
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
  ~FFI() override;

  std::string id;
  ConnType connType = ConnType::defaultConn;
  bool closed = false;
  const Uuid sessionId;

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
  // Completes once the models are cleared and, with closeSession, the core closed the session.
  QCoro::Task<> close(bool closeSession = true);
  QCoro::Task<> onEvent2UIRgba();
  void login(const std::string& osUsername, const std::string& osPassword, const Uuid& sessionId,
             const std::string& password, bool remember);
  void send2FA(const Uuid& sessionId, const std::string& code, bool trustThisDevice);
  QCoro::Task<bool> invokeMethod() { co_return false; }

  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const OJson& evt);
  const std::map<int, std::shared_ptr<TerminalModel>>& terminals() const { return terminals_; }

  // Applies the display restore that waits for the first image, at most once.
  void applyPendingMonitorRestore();

  WindowScope& scope() const { return scope_; }
  // What the rendering models and views hold of this object.
  SessionLink renderLink() const { return renderLink_->link(); }
  Corvidex& bind() const;
  PlatformFFI& platformFFI() const;
  bool isStreaming() const { return stream_.isActive(); }
  // What reached the placeholder models, in order.
  const std::vector<std::string>& placeholderTrace() const { return *trace_; }
  bool gpuTextureAvailable() const { return hasGpuTextureRender_; }

private:
  friend QCoro::Task<> handleStreamItem(QPointer<FFI> self, EventToUI item, uint64_t generation);
  friend QCoro::Task<> runHandOver(QPointer<FFI> self, int64_t tabWindowId, std::string peerId, bool closeSource,
                                   uint64_t generation);
  void onStreamItem(EventToUI item);

  WindowScope& scope_;
  std::unique_ptr<SessionRenderHost> renderHost_;
  std::unique_ptr<SessionLinkOwner> renderLink_;
  std::unique_ptr<InputLinkOwner> inputLink_;
  std::shared_ptr<std::vector<std::string>> trace_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<OverlayDialogManager> dialogManager_;
  std::map<int, std::shared_ptr<TerminalModel>> terminals_;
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

#include "session/ffi.h"
#include "bridge/outside_json.h"

#include "dialogs/manager/overlay_dialog_manager.h"

#include "foundation/async/async.h"
#include "session/audit.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "session/ffi_model.h"
#include "session/ffi_render_host.h"
#include "input/shortcuts/local_shortcut_dispatcher.h"
#include "session/peer_info.h"
#include "session/session_log.h"
#include "foundation/window/desktop_multi_window.h"

namespace zr {

Q_LOGGING_CATEGORY(lcSession, "zr.session")

namespace {
void logLine(const std::string& line) { qCDebug(lcSession).noquote() << QString::fromStdString(line); }
}  // namespace

FFI::FFI(WindowScope& scope, std::optional<Uuid> sid) : sessionId(sid.value_or(Uuid::v4())), scope_(scope) {
  QPointer<FFI> self(this);
  renderHost_ = std::make_unique<FfiRenderHost>(*this);
  renderLink_ = std::make_unique<SessionLinkOwner>(renderHost_.get());
  inputLink_ = std::make_unique<InputLinkOwner>(static_cast<FfiRenderHost*>(renderHost_.get()));
  imageModel = std::make_unique<ImageModel>(scope, sessionId, renderLink_->link());
  ffiModel = std::make_unique<FfiModel>(self);
  cursorModel = std::make_unique<CursorModel>(scope, sessionId, renderLink_->link());
  canvasModel = std::make_unique<CanvasModel>(scope, sessionId, renderLink_->link());
  serverModel = std::make_unique<ServerModel>(self);
  chatModel = std::make_unique<ChatModel>(self);
  fileModel = std::make_unique<FileModel>(self);
  // The window's peer and account models, as start-up made them; models of its own otherwise.
  auto& locator = scope.locator();
  userModel = locator.tryFind<UserModel>();
  if (!userModel) userModel = std::make_shared<UserModel>(scope);
  peerTabModel = locator.tryFind<PeerTabModel>();
  if (!peerTabModel) peerTabModel = std::make_shared<PeerTabModel>(scope);
  abModel = locator.tryFind<AbModel>();
  if (!abModel) abModel = std::make_shared<AbModel>(scope);
  groupModel = locator.tryFind<GroupModel>();
  if (!groupModel) groupModel = std::make_shared<GroupModel>(scope);
  qualityMonitorModel = std::make_unique<QualityMonitorModel>(self);
  recordingModel = std::make_unique<RecordingModel>(self);
  inputModel = std::make_unique<InputModel>(scope, sessionId, inputLink_->link());
  elevationModel = std::make_unique<ElevationModel>();
  cmFileModel = std::make_unique<CmFileModel>();
  textureModel = std::make_unique<TextureModel>(scope, sessionId, renderLink_->link());
  shortcutModel = std::make_unique<ShortcutModel>(scope, [self] { return self && !self->closed; });
  inputModel->setLocalShortcuts(std::make_unique<FrondShortcutHooks>(
      scope, FrondShortcutHooks::Session{[self] { return self && !self->closed; },
                                         [self] { return self && self->connType == ConnType::viewCamera; },
                                         [self](const std::string& id) {
                                           if (self) self->shortcutModel->onTriggered(id);
                                         }}));
  auto list = [&](const char* name, const char* event) {
    auto found = locator.tryFind<Peers>(name);
    return found ? found : std::make_shared<Peers>(scope, name, event);
  };
  recentPeersModel = list(PeersModelName::recent, LoadEvent::recent);
  favoritePeersModel = list(PeersModelName::favorite, LoadEvent::favorite);
  lanPeersModel = list(PeersModelName::lan, LoadEvent::lan);
  printRequests = std::make_unique<PrintRequests>(self);
  auto trace = [this](PlaceholderModel& m, const char* label) {
    m.trace = trace_;
    m.label = label;
  };
  trace(*serverModel, "server");
  trace(*chatModel, "chat");
  trace(*fileModel, "file");
  trace(fileModel->jobController, "jobs");
  trace(*cmFileModel, "cmFile");
  registerSessionObject(*this);
}

// The models' links to this object read empty from here on.
FFI::~FFI() {
  renderLink_->reset();
  inputLink_->reset();
}

OverlayDialogManager& FFI::dialogManager() {
  if (!dialogManager_) dialogManager_ = std::make_unique<OverlayDialogManager>(scope_);
  return *dialogManager_;
}

PeerInfo& FFI::pi() const { return *ffiModel->pi; }
PlatformFFI& FFI::platformFFI() const { return scope_.get<PlatformFFI>(); }
Corvidex& FFI::bind() const { return platformFFI().bind(); }

void FFI::start(std::string peerId, StartArgs a) {
  closed = false;
  if (a.isFileTransfer)
    connType = ConnType::fileTransfer;
  else if (a.isViewCamera)
    connType = ConnType::viewCamera;
  else if (a.isPortForward)
    connType = ConnType::portForward;
  else if (a.isTerminal)
    connType = ConnType::terminal;
  else {
    chatModel->resetClientMode();
    connType = ConnType::defaultConn;
    canvasModel->setId(peerId);
    cursorModel->peerId = peerId;
  }
  Corvidex& core = bind();
  const bool haveDisplays = a.displays.has_value();
  std::vector<int32_t> displays;
  if (haveDisplays) displays.assign(a.displays->begin(), a.displays->end());
  if (!a.tabWindowId) {
    core.sessionAddSync(sessionId, peerId, a.isFileTransfer, a.isViewCamera, a.isPortForward, a.isRdp, a.isTerminal,
                        a.switchUuid.value_or(""), a.forceRelay.value_or(false), a.password.value_or(""),
                        a.isSharedPassword.value_or(false), a.connToken);
  } else if (a.display) {
    if (!haveDisplays) {
      logLine("Unreachable, failed to add existed session to " + peerId + ", the displays is null while display is " +
              std::to_string(*a.display));
      // Without a stream the tab would stay empty: tell the user why.
      ffiModel->showNotice({"error", "Connection Error", "The display could not be opened in this window."});
      return;
    }
    const std::string res = core.sessionAddExistedSync(peerId, sessionId, displays, a.isViewCamera);
    if (!res.empty()) {
      logLine("Unreachable, failed to add existed session to " + peerId + ", " + redactText(res));
      ffiModel->showNotice({"error", "Connection Error", "The session could not be taken over: " + res});
      return;
    }
    pi().currentDisplay = *a.display;
  }
  if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
    textureModel->updateCurrentDisplay(a.display.value_or(0));
  scope_.spawn(inputModel->updateTrackpadSpeed(), "updateTrackpadSpeed");
  tabWindowId_ = a.tabWindowId;
  display_ = a.display;
  sourceAsked_ = false;
  const uint64_t generation = ++generation_;
  auto stream = a.tabWindowId && a.display && haveDisplays ? core.sessionStartWithDisplays(sessionId, peerId, displays)
                                                           : core.sessionStart(sessionId, peerId);
  dispatcher_ = ffiModel->startEventListener(sessionId, peerId);
  imageModel->updateUserTextureRender();
  hasGpuTextureRender_ = core.mainHasGpuTextureRender();
  QPointer<FFI> self(this);
  stream_ = stream.listen([self, generation](EventToUI item) {
    if (!self || self->generation_ != generation) return;
    self->onStreamItem(std::move(item));
  });
  id = peerId;
}

void FFI::onStreamItem(EventToUI item) {
  if (closed) return;
  if (tabWindowId_ && !sourceAsked_) {
    sourceAsked_ = true;
    QPointer<FFI> self(this);
    const int64_t source = *tabWindowId_;
    const bool closeSource = !display_.has_value();
    const uint64_t generation = generation_;
    const std::string peer = id;
    // On the loop's next turn: the item that woke this is handled first.
    QMetaObject::invokeMethod(
        &scope_,
        [self, source, peer, closeSource, generation] {
          if (self) self->scope_.spawn(runHandOver(self, source, peer, closeSource, generation), "hand-over");
        },
        Qt::QueuedConnection);
  }
  scope_.spawn(handleStreamItem(QPointer<FFI>(this), std::move(item), generation_), "session stream item");
}

QCoro::Task<> handleStreamItem(QPointer<FFI> self, EventToUI item, uint64_t generation) {
  if (const auto* e = item.as<EventToUI_Event>()) {
    if (e->field0 == "close") {
      self->closed = true;
      logLine("Exit session event loop");
      co_return;
    }
    OJson evt;
    try {
      evt = parseCoreEvent(e->field0);
    } catch (const std::exception& ex) {
      logLine("json.decode fail1(): " + exceptionText(ex) + ", " + redactText(e->field0));
      co_return;
    }
    auto dispatcher = self->dispatcher_;
    if (dispatcher) co_await dispatcher(evt);
    co_return;
  }
  if (const auto* r = item.as<EventToUI_Rgba>()) {
    const int display = static_cast<int>(r->field0);
    PlatformFFI& ffi = self->platformFFI();
    const uint64_t size = ffi.getRgbaSize(self->sessionId, display);
    if (size == 0) {
      ffi.nextRgba(self->sessionId, display);
      co_return;
    }
    auto data = ffi.getRgba(self->sessionId, display, size);
    if (!data) {
      ffi.nextRgba(self->sessionId, display);
      co_return;
    }
    // The core's buffer stays until nextRgba, which the image model sends after its one copy.
    const std::span<const uint8_t> bytes = *data;
    const Uuid sid = self->sessionId;
    self->scope().spawn(self->onEvent2UIRgba(), "onEvent2UIRgba");
    if (!self) {
      ffi.nextRgba(sid, display);
      co_return;
    }
    co_await self->imageModel->onRgba(display, bytes);
    co_return;
  }
  if (const auto* c = item.as<EventToUI_Cursor>()) {
    EventToUI_Cursor cursor = *c;
    co_await self->ffiModel->handleCursorData(std::move(cursor));
    co_return;
  }
  if (const auto* t = item.as<EventToUI_Texture>()) {
    const int display = static_cast<int>(t->field0);
    const bool gpu = t->field1;
    logLine("EventToUI_Texture display:" + std::to_string(display) + ", gpuTexture:" + (gpu ? "true" : "false"));
    if (gpu && !self->hasGpuTextureRender_) {
      logLine("the gpuTexture is not supported.");
      co_return;
    }
    self->textureModel->setTextureType(display, gpu);
    self->scope().spawn(self->onEvent2UIRgba(), "onEvent2UIRgba");
  }
  (void)generation;
}

QCoro::Task<> runHandOver(QPointer<FFI> self, int64_t tabWindowId, std::string peerId, bool closeSource,
                          uint64_t generation) {
  if (!self || self->generation_ != generation) co_return;
  const std::string ask = OJson{{"id", peerId}, {"close", closeSource}}.dump();
  auto& windows = self->scope().get<DesktopMultiWindow>();
  // Arguments of awaited calls are built first (the compiler mishandles converted temporaries there).
  std::optional<Json> arg = Json(ask);
  std::string method = "get_cached_session_data";
  const Json answer = co_await windows.invokeMethod(tabWindowId, std::move(method), std::move(arg));
  if (!self || self->closed) co_return;
  if (answer.is_null() || (answer.is_string() && answer.get<std::string>().empty())) {
    logLine("Unreachable, the cached data is empty.");
    co_return;
  }
  std::optional<CachedPeerData> data;
  if (answer.is_string()) data = CachedPeerData::fromString(answer.get<std::string>());
  if (!data) {
    logLine("Unreachable, the cached data cannot be decoded.");
    co_return;
  }
  FfiModel& model = *self->ffiModel;
  model.setPermissions(data->permissions());
  // The source window has told the core to stop drawing into its textures: this
  // window's go to the core again.
  self->textureModel->registerAgain();
  co_await model.handleCachedPeerData(*data, peerId);
  if (!self) co_return;
  PeerInfo& pi = self->pi();
  const Uuid sid = self->sessionId;
  // Every display when all are shown, else the current one.
  if (pi.currentDisplay == kAllDisplayValue) {
    const int n = pi.displayCount();
    for (int i = 0; i < n && self; ++i) co_await self->bind().sessionRefresh(sid, static_cast<uint64_t>(i));
  } else {
    co_await self->bind().sessionRefresh(sid, static_cast<uint64_t>(pi.currentDisplay));
  }
  if (!self) co_return;
  const int current = std::max(0, self->pi().currentDisplay);
  co_await self->bind().sessionRequestNewDisplayInitMsgs(sid, static_cast<uint64_t>(current));
}

QCoro::Task<> FFI::onEvent2UIRgba() {
  QPointer<FFI> self(this);
  FfiModel& m = *ffiModel;
  if (m.waitForImageDialogShow()) {
    m.waitForImageDialogShow.set(false);
    m.waitForImageTimer.cancel();
    clearWaitingForImage(dialogManager(), sessionId);
  }
  if (!m.waitForFirstImage()) co_return;
  m.waitForFirstImage.set(false);
  m.cancelPendingRestoreTimer();
  m.resetRestartReconnectState();
  dialogManager().dismissAll();
  std::exception_ptr failure;
  try {
    co_await canvasModel->updateViewStyle();
    if (!self) co_return;
    co_await canvasModel->updateScrollStyle();
    if (!self) co_return;
    co_await canvasModel->initializeEdgeScrollEdgeThickness();
    if (!self) co_return;
    auto callbacks = imageModel->callbacksOnFirstImage;
    for (auto& [key, cb] : callbacks) cb(id);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (self) applyPendingMonitorRestore();
  if (failure) std::rethrow_exception(failure);
}

void FFI::applyPendingMonitorRestore() {
  FfiModel& m = *ffiModel;
  const std::optional<int> value = m.pendingMonitorRestore;
  m.cancelPendingMonitorRestore();
  if (!value || closed) return;
  PeerInfo& info = pi();
  if ((*value == kAllDisplayValue && info.displayCount() > 0) || info.isValidDisplay(*value))
    openMonitorInTheSameTab(*value, *this, info, false, false);
}

QCoro::Task<> FFI::close(bool closeSession) {
  QPointer<FFI> self(this);
  closed = true;
  chatModel->close();
  for (auto& [tid, model] : terminals_) model->dispose();
  terminals_.clear();
  imageModel->callbacksOnFirstImage.clear();
  shortcutModel->clear();
  co_await imageModel->update(QImage());
  if (!self) co_return;
  cursorModel->clear();
  ffiModel->clear();
  canvasModel->clear();
  inputModel->resetModifiers();
  inputModel->disposeRelativeMouseMode();
  inputModel->disposeSideButtonTracking();
  if (closeSession) {
    auto done = bind().sessionClose(sessionId);
    co_await done;
    if (!self) co_return;
  }
  // Nothing more is handled, so the stream's port goes now.
  stream_.cancel();
  dispatcher_ = nullptr;
  logLine("model " + id + " closed");
  id = "";
}

void FFI::login(const std::string& osUsername, const std::string& osPassword, const Uuid& sid,
                const std::string& password, bool remember) {
  spawnCall(scope_, bind().sessionLogin(sid, osUsername, osPassword, password, remember), "sessionLogin");
}

void FFI::send2FA(const Uuid& sid, const std::string& code, bool trustThisDevice) {
  spawnCall(scope_, bind().sessionSend2Fa(sid, code, trustThisDevice), "sessionSend2Fa");
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  logLine("[FFI] Registering terminal model for terminal " + std::to_string(terminalId));
  terminals_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  logLine("[FFI] Unregistering terminal model for terminal " + std::to_string(terminalId));
  terminals_.erase(terminalId);
}

void FFI::routeTerminalResponse(const OJson& evt) {
  auto it = terminals_.find(TerminalModel::getTerminalIdFromEvt(evt));
  if (it != terminals_.end()) it->second->handleTerminalResponse(evt);
}

void clearWaitingForImage(OverlayDialogManager& dialogManager, const Uuid& sessionId) {
  dialogManager.dismissByTag(sessionId.toString() + "-waiting-for-image");
}

void openMonitorInTheSameTab(int display, FFI& ffi, PeerInfo& pi, bool updateCursorPos, bool recordSelection) {
  FfiModel& m = *ffi.ffiModel;
  if (recordSelection) {
    m.lastUserDisplay = display;
    m.cancelPendingRestoreTimer();
    m.pendingMonitorRestore = std::nullopt;
  }
  std::vector<int32_t> list;
  if (display == kAllDisplayValue)
    for (int i = 0; i < pi.displayCount(); ++i) list.push_back(i);
  else
    list.push_back(display);
  if (pi.currentDisplay == kAllDisplayValue && display != kAllDisplayValue) ffi.imageModel->clearImage();
  spawnCall(ffi.scope(), ffi.bind().sessionSwitchDisplay(true, ffi.sessionId, list), "sessionSwitchDisplay");
  m.switchToNewDisplay(display, ffi.sessionId, ffi.id, updateCursorPos);
}

}  // namespace zr

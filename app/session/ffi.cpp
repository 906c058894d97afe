/*
 * Owns the models of one session and carries that session from start to close. The constructor
 * wires the models together, start() adds the session to the core and listens to its stream, and
 * onStreamItem() passes events to the dispatcher and frames, textures and cursors to their models.
 * In a window that takes a session over, the first item also triggers a request for the other
 * window's cached data. The closed flag and the generation counter are shared by these steps and
 * tell late items and flows that they no longer count. close() unwinds the flows before it clears
 * the models.
 */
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
#include "foundation/util/log_line.h"

namespace zr {

Q_LOGGING_CATEGORY(lcSession, "zr.session")

FFI::FFI(WindowScope& scope, std::optional<Uuid> sid)
    : sessionId(sid.value_or(Uuid::v4())),
      scope_(scope),
      session_(scope, sessionId),
      renderHost_(std::make_unique<FfiRenderHost>(*this)) {
  // The render host is built in the initializer list, before the models below that keep to it.
  FfiRenderHost& host = *renderHost_;
  imageModel = std::make_unique<ImageModel>(session_, host);
  // Models given *this receive an object that is still being built: members assigned further down
  // are null at this point. A model's constructor must not reach for them, and moving these lines
  // changes what it can see.
  ffiModel = std::make_unique<FfiModel>(*this);
  cursorModel = std::make_unique<CursorModel>(session_, host);
  canvasModel = std::make_unique<CanvasModel>(session_, host);
  chatModel = std::make_unique<ChatModel>(*this);
  fileModel = std::make_unique<FileModel>(*this);
  // The window's peer and account models, as start-up made them; models of its own otherwise.
  auto& locator = scope.locator();
  // A model found in the locator is shared with the rest of the window through its shared pointer;
  // one made here belongs to this session object until it is passed on. The three models below
  // follow the same pattern.
  userModel = locator.tryFind<UserModel>();
  if (!userModel) userModel = std::make_shared<UserModel>(scope);
  peerTabModel = locator.tryFind<PeerTabModel>();
  if (!peerTabModel) peerTabModel = std::make_shared<PeerTabModel>(scope);
  abModel = locator.tryFind<AbModel>();
  if (!abModel) abModel = std::make_shared<AbModel>(scope);
  groupModel = locator.tryFind<GroupModel>();
  if (!groupModel) groupModel = std::make_shared<GroupModel>(scope);
  qualityMonitorModel = std::make_unique<QualityMonitorModel>(*this);
  recordingModel = std::make_unique<RecordingModel>(*this);
  inputModel = std::make_unique<InputModel>(session_, host);
  elevationModel = std::make_unique<ElevationModel>();
  cmFileModel = std::make_unique<CmFileModel>();
  textureModel = std::make_unique<TextureModel>(session_, host);
  // The models are this object's: what they call back goes no further than it.
  shortcutModel = std::make_unique<ShortcutModel>(session_, [this] { return !closed; });
  // The hooks need shortcutModel, so they come after it. They read closed and connType at the time
  // of the call, and so follow what start() and close() set later.
  inputModel->setLocalShortcuts(std::make_unique<FrondShortcutHooks>(
      scope, FrondShortcutHooks::Session{[this] { return !closed; },
                                         [this] { return connType == ConnType::viewCamera; },
                                         [this](const std::string& id) { shortcutModel->onTriggered(id); }}));
  auto list = [&](const char* name, const char* event) {
    // The lookup is by name, which keeps the recent, favorite and LAN lists apart although they
    // share one type.
    auto found = locator.tryFind<Peers>(name);
    return found ? found : std::make_shared<Peers>(scope, name, event);
  };
  recentPeersModel = list(PeersModelName::recent, LoadEvent::recent);
  favoritePeersModel = list(PeersModelName::favorite, LoadEvent::favorite);
  lanPeersModel = list(PeersModelName::lan, LoadEvent::lan);
  printRequests = std::make_unique<PrintRequests>(*this);
  auto trace = [this](PlaceholderModel& m, const char* label) {
    m.trace = trace_;
    m.label = label;
  };
  trace(*chatModel, "chat");
  trace(*fileModel, "file");
  trace(fileModel->jobController, "jobs");
  trace(*cmFileModel, "cmFile");
  if (auto files = locator.tryFind<FileEventsFactory>(); files && files->make) fileModel->install(files->make(*this));
  // A window without the connection-manager layer has no server model.
  if (auto server = locator.tryFind<ServerModelFactory>(); server && server->make) serverModel = server->make(*this);
  // Connection events are installed into the server model, so this has to follow its creation and
  // is skipped when there is none.
  if (auto cm = locator.tryFind<ConnectionEventsFactory>(); serverModel && cm && cm->make)
    serverModel->install(cm->make(*this));
  if (auto chat = locator.tryFind<ChatEventsFactory>(); chat && chat->make) chatModel->install(chat->make(*this));
  if (auto log = locator.tryFind<CmFileEventsFactory>(); log && log->make) cmFileModel->install(log->make(*this));
  // Registration comes last, so that whoever finds the session through it meets a complete set of
  // models.
  registerSessionObject(*this);
}

// The session's flows unwind while its objects still exist; only then do the objects go.
FFI::~FFI() { session_.close(); }

// The manager is made on first use, so a session that shows no dialog does not create one.
OverlayDialogManager& FFI::dialogManager() {
  if (!dialogManager_) dialogManager_ = std::make_unique<OverlayDialogManager>(scope_, session_);
  return *dialogManager_;
}

PeerInfo& FFI::pi() const { return *ffiModel->pi; }
PlatformFFI& FFI::platformFFI() const { return scope_.get<PlatformFFI>(); }

// Sets the connection type, adds the session to the core, then opens the stream. The type flags
// are tested in order and the first one set wins: with both isFileTransfer and isTerminal, the
// session is a file transfer.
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
  // There are three ways in. Without tabWindowId a new session is added. With tabWindowId and
  // display this window joins an existing session. With tabWindowId alone nothing is added here:
  // the stream is started and handOver() later asks the source window to close its side.
  if (!a.tabWindowId) {
    core.sessionAddSync(sessionId, peerId, a.isFileTransfer, a.isViewCamera, a.isPortForward, a.isRdp, a.isTerminal,
                        a.switchUuid.value_or(""), a.forceRelay.value_or(false), a.password.value_or(""),
                        a.isSharedPassword.value_or(false), a.connToken);
  } else if (a.display) {
    if (!haveDisplays) {
      logLine(lcSession, "Unreachable, failed to add existed session to " + redactText(peerId) +
                             ", the displays is null while display is " + std::to_string(*a.display));
      // Without a stream the tab would stay empty: tell the user why.
      ffiModel->showNotice({"error", "Connection Error", "The display could not be opened in this window."});
      return;
    }
    const std::string res = core.sessionAddExistedSync(peerId, sessionId, displays, a.isViewCamera);
    // The core answers with an error text, and an empty answer means success. On an error the user
    // is told and no stream is opened by this call.
    if (!res.empty()) {
      logLine(lcSession, "Unreachable, failed to add existed session to " + redactText(peerId) + ", " + redactText(res));
      ffiModel->showNotice({"error", "Connection Error", "The session could not be taken over: " + res});
      return;
    }
    pi().currentDisplay = *a.display;
  }
  if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
    textureModel->updateCurrentDisplay(a.display.value_or(0));
  session_.spawn(inputModel->updateTrackpadSpeed(), "updateTrackpadSpeed");
  // These fields are set before the stream is heard, because the first item already uses them to
  // decide on the hand-over.
  tabWindowId_ = a.tabWindowId;
  display_ = a.display;
  sourceAsked_ = false;
  // Each start that gets this far takes a new number and its listener keeps it. After a second
  // start the counter is 2, so an item still queued for the first listener, which holds 1, is
  // dropped.
  const uint64_t generation = ++generation_;
  auto stream = a.tabWindowId && a.display && haveDisplays ? core.sessionStartWithDisplays(sessionId, peerId, displays)
                                                           : core.sessionStart(sessionId, peerId);
  // The handler is in place before listening begins; onStreamItem() drops events while there is
  // none.
  dispatcher_ = ffiModel->startEventListener(sessionId, peerId);
  imageModel->updateUserTextureRender();
  hasGpuTextureRender_ = core.mainHasGpuTextureRender();
  // The stream is the session's: it is heard no more once the session closes.
  stream_ = stream.listen([this, generation](EventToUI item) {
    if (generation_ != generation) return;
    onStreamItem(std::move(item));
  });
  id = peerId;
}

void FFI::onStreamItem(EventToUI item) {
  if (closed) return;
  // Only a window that took the session from another one asks for cached data, and the flag limits
  // this to once per start.
  if (tabWindowId_ && !sourceAsked_) {
    sourceAsked_ = true;
    const int64_t source = *tabWindowId_;
    // If start() was given a display, the source window keeps its session; without one the whole
    // session moves here and the source is asked to close.
    const bool closeSource = !display_.has_value();
    const uint64_t generation = generation_;
    const std::string peer = id;
    // On the loop's next turn: the item that woke this is handled first.
    session_.later([this, source, peer, closeSource, generation] {
      // A new start may have run before this turn of the loop, so the generation is compared
      // again.
      if (generation_ == generation) session_.spawn(handOver(source, peer, closeSource), "hand-over");
    });
  }
  // Each notice is a plain call; only what waits on the core becomes a flow of the session.
  if (const auto* e = item.as<EventToUI_Event>()) {
    // This end marker is plain text and not JSON, so it must be tested before parsing. Items that
    // follow it are stopped by the closed check at the top.
    if (e->field0 == "close") {
      closed = true;
      logLine(lcSession, "Exit session event loop");
      return;
    }
    OJson evt;
    try {
      evt = parseCoreEvent(e->field0);
    } catch (const std::exception& ex) {
      // An event that cannot be parsed is dropped by itself, and the stream goes on.
      logLine(lcSession, "json.decode fail1(): " + exceptionText(ex) + ", " + redactText(e->field0));
      return;
    }
    // Each event gets its own flow, so one that waits does not hold up the items behind it. The
    // handler copies evt before it returns the flow, which lets this local go out of scope.
    if (dispatcher_) session_.spawn(dispatcher_(evt), "session event");
    return;
  }
  if (const auto* r = item.as<EventToUI_Rgba>()) {
    imageModel->onFrameReady(static_cast<int>(r->field0));
    return;
  }
  if (const auto* c = item.as<EventToUI_Cursor>()) {
    session_.spawn(ffiModel->handleCursorData(*c), "session cursor");
    return;
  }
  if (const auto* t = item.as<EventToUI_Texture>()) {
    const int display = static_cast<int>(t->field0);
    const bool gpu = t->field1;
    logLine(lcSession,
            "EventToUI_Texture display:" + std::to_string(display) + ", gpuTexture:" + (gpu ? "true" : "false"));
    // An unsupported GPU texture is dropped before onFrameArrived(), so it does not end the wait
    // for the first image.
    if (gpu && !hasGpuTextureRender_) {
      logLine(lcSession, "the gpuTexture is not supported.");
      return;
    }
    textureModel->setTextureType(display, gpu);
    onFrameArrived();
  }
}

// Brings over the state the source window has cached, applies it, then asks the core for fresh
// pictures. An empty or undecodable answer ends the flow with a log line and changes nothing.
QCoro::Task<> FFI::handOver(int64_t tabWindowId, std::string peerId, bool closeSource) {
  const std::string ask = OJson{{"id", peerId}, {"close", closeSource}}.dump();
  auto& windows = scope_.get<DesktopMultiWindow>();
  // Arguments of awaited calls are built first (the compiler mishandles converted temporaries there).
  std::optional<Json> arg = Json(ask);
  std::string method = "get_cached_session_data";
  // The other window is asked by a flow of this window, awaited through the session's scope.
  auto asked = windows.invokeMethod(tabWindowId, std::move(method), std::move(arg));
  const Json answer = co_await guardedBy(session_, std::move(asked));
  // The session may have closed while the other window was answering.
  if (closed) co_return;
  if (answer.is_null() || (answer.is_string() && answer.get<std::string>().empty())) {
    logLine(lcSession, "Unreachable, the cached data is empty.");
    co_return;
  }
  std::optional<CachedPeerData> data;
  if (answer.is_string()) data = CachedPeerData::fromString(answer.get<std::string>());
  if (!data) {
    logLine(lcSession, "Unreachable, the cached data cannot be decoded.");
    co_return;
  }
  FfiModel& model = *ffiModel;
  model.setPermissions(data->permissions());
  // The source window has told the core to stop drawing into its textures: this
  // window's go to the core again.
  textureModel->registerAgain();
  co_await model.handleCachedPeerData(*data, peerId);
  // The peer info is read only after the cached data has been applied, since the current display
  // decides what to refresh.
  PeerInfo& info = pi();
  // Every display when all are shown, else the current one.
  if (info.currentDisplay == kAllDisplayValue) {
    const int n = info.displayCount();
    // With three displays this refreshes 0, 1 and 2, one after another.
    for (int i = 0; i < n; ++i) co_await bind().sessionRefresh(sessionId, static_cast<uint64_t>(i));
  } else {
    co_await bind().sessionRefresh(sessionId, static_cast<uint64_t>(info.currentDisplay));
  }
  // The display is read again after the waits above. A negative value would become a huge number
  // in the unsigned cast, so it is raised to 0.
  const int current = std::max(0, pi().currentDisplay);
  co_await bind().sessionRequestNewDisplayInitMsgs(sessionId, static_cast<uint64_t>(current));
}

void FFI::onFrameArrived() {
  FfiModel& m = *ffiModel;
  // The waiting dialog and the first-image flag are separate: the dialog may be up or not when the
  // first frame comes, so each is tested and cleared on its own.
  if (m.waitForImageDialogShow()) {
    m.waitForImageDialogShow.set(false);
    m.waitForImageTimer.cancel();
    clearWaitingForImage(dialogManager(), sessionId);
  }
  // Later frames leave here. The flag is cleared before the work below, so that the next frame
  // does not start it a second time.
  if (!m.waitForFirstImage()) return;
  m.waitForFirstImage.set(false);
  m.cancelPendingRestoreTimer();
  m.resetRestartReconnectState();
  dialogManager().dismissAll();
  session_.spawn(onFirstImage(), "first image");
}

// Runs the view set-up and the registered callbacks. A failure is held back until the pending
// monitor choice has been applied and is then rethrown, so that the choice is not lost with it.
QCoro::Task<> FFI::onFirstImage() {
  std::exception_ptr failure;
  try {
    co_await canvasModel->updateViewStyle();
    co_await canvasModel->updateScrollStyle();
    co_await canvasModel->initializeEdgeScrollEdgeThickness();
    // The loop runs over a copy, so a callback may add or remove entries without breaking the
    // iteration.
    auto callbacks = imageModel->callbacksOnFirstImage;
    for (auto& [key, cb] : callbacks) cb(id);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  applyPendingMonitorRestore();
  if (failure) std::rethrow_exception(failure);
}

void FFI::applyPendingMonitorRestore() {
  FfiModel& m = *ffiModel;
  // The value is copied before the pending state is cancelled, which makes the restore a one-time
  // step even when the checks below reject it.
  const std::optional<int> value = m.pendingMonitorRestore;
  m.cancelPendingMonitorRestore();
  if (!value || closed) return;
  PeerInfo& info = pi();
  // The displays may have changed since the choice was stored. Showing all needs at least one
  // display, and a single number must still be valid. The restore is not recorded as a user
  // selection.
  if ((*value == kAllDisplayValue && info.displayCount() > 0) || info.isValidDisplay(*value))
    openMonitorInTheSameTab(*value, *this, info, false, false);
}

QCoro::Task<> FFI::close(bool closeSession) {
  // The caller keeps this object until the close completes (a page's teardown holds it).
  closed = true;
  // The session's flows unwind first, while its objects still exist; what follows is
  // the window's and runs to its end.
  session_.close();
  chatModel->close();
  // Terminal models are shared pointers that others may hold, so clearing the map alone need not
  // end them; each is disposed first.
  for (auto& [tid, model] : terminals_) model->dispose();
  terminals_.clear();
  imageModel->callbacksOnFirstImage.clear();
  shortcutModel->clear();
  co_await imageModel->update(QImage());
  cursorModel->clear();
  ffiModel->clear();
  canvasModel->clear();
  inputModel->resetModifiers();
  inputModel->disposeRelativeMouseMode();
  inputModel->disposeSideButtonTracking();
  // With closeSession false the objects here are torn down, but the core is not told to close the
  // session.
  if (closeSession) {
    auto done = platformFFI().bind().sessionClose(sessionId);
    co_await done;
  }
  // Nothing more is handled, so the stream's port goes now.
  stream_.cancel();
  // The handler holds a raw pointer to ffiModel, so it is dropped along with the stream.
  dispatcher_ = nullptr;
  logLine(lcSession, "model " + redactText(id) + " closed");
  // Cleared after the log line above, which still needs the id.
  id = "";
}

void FFI::login(const std::string& osUsername, const std::string& osPassword, const Uuid& sid,
                const std::string& password, bool remember) {
  // The call is handed to the session's scope and not awaited, so login() returns before the core
  // has answered.
  spawnCall(session_, bind().sessionLogin(sid, osUsername, osPassword, password, remember), "sessionLogin");
}

void FFI::send2FA(const Uuid& sid, const std::string& code, bool trustThisDevice) {
  spawnCall(session_, bind().sessionSend2Fa(sid, code, trustThisDevice), "sessionSend2Fa");
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalEndpoint> model) {
  logLine(lcSession, "[FFI] Registering terminal model for terminal " + std::to_string(terminalId));
  // Registering a number that is already taken replaces the earlier model without disposing it.
  terminals_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  logLine(lcSession, "[FFI] Unregistering terminal model for terminal " + std::to_string(terminalId));
  // This only removes the entry and does not dispose the model, unlike close(). An unknown number
  // is ignored.
  terminals_.erase(terminalId);
}

void FFI::routeTerminalResponse(const OJson& evt) {
  auto it = terminals_.find(terminalIdFromEvt(evt));
  // A response for a terminal that is not registered is dropped.
  if (it != terminals_.end()) it->second->handleTerminalResponse(evt);
}

void clearWaitingForImage(OverlayDialogManager& dialogManager, const Uuid& sessionId) {
  // The session id is part of the tag, so the waiting dialogs of other sessions stay open.
  dialogManager.dismissByTag(sessionId.toString() + "-waiting-for-image");
}

void openMonitorInTheSameTab(int display, FFI& ffi, PeerInfo& pi, bool updateCursorPos, bool recordSelection) {
  FfiModel& m = *ffi.ffiModel;
  // A choice made by the user replaces a restore that is still pending; otherwise the next first
  // image would switch the view back to the older display.
  if (recordSelection) {
    m.lastUserDisplay = display;
    m.cancelPendingRestoreTimer();
    m.pendingMonitorRestore = std::nullopt;
  }
  // For all displays of a peer with three, the list is 0, 1, 2; for display 1 it holds just 1.
  std::vector<int32_t> list;
  if (display == kAllDisplayValue)
    for (int i = 0; i < pi.displayCount(); ++i) list.push_back(i);
  else
    list.push_back(display);
  // The picture is cleared when going from all displays to a single one.
  if (pi.currentDisplay == kAllDisplayValue && display != kAllDisplayValue) ffi.imageModel->clearImage();
  // The core's switch is started without waiting, and the local view changes right after it.
  spawnCall(ffi.sessionScope(), ffi.bind().sessionSwitchDisplay(true, ffi.sessionId, list), "sessionSwitchDisplay");
  m.switchToNewDisplay(display, ffi.sessionId, ffi.id, updateCursorPos);
}

}  // namespace zr

// The session event dispatcher: each event of a session (or, as the window's
// fallback, each global event that no named handler takes) goes by its name to
// the model that handles it.
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "bridge/outside_json.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/print_requests.h"
#include "session/session_log.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/util/log_line.h"
#include "foundation/util/text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zr {

namespace {

// Reads an integer that may arrive as a JSON number or as text. A missing key, a fraction such as
// 4.5, or a number the conversion rejects gives an empty result instead of an exception, so each
// caller picks its own fallback.
std::optional<int> intOf(const OJson& evt, const char* key) {
  auto it = evt.find(key);
  if (it == evt.end()) return std::nullopt;
  if (it->is_number_integer()) {
    try {
      return integerArgument<int>(*it, "integer");
    } catch (const BadArgument&) {
      return {};
    }
  }
  if (!it->is_string()) return std::nullopt;
  try {
    size_t used = 0;
    const std::string s = it->get<std::string>();
    // stoi stops at the first character it cannot use, so the count of characters read is compared
    // with the length: "42" gives 42, while "42px" reads 2 of 4 characters and is refused. Empty
    // text or a value too large for int throws, and the catch below turns that into an empty
    // result.
    const int v = std::stoi(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {}
  return std::nullopt;
}

// The global session object of the window.
FFI* globalFfi(WindowScope& scope) { return scope.locator().tryFind<FFI>().get(); }

// Clears the file clipboard state and percent left from an earlier connection before the new
// connection type is stored. The flags come as text: exactly "true" counts, and other text means
// false.
void connectionReady(FfiModel& m, const OJson& evt, const std::string& peerId) {
  m.zantorRemoteFileClipboard.set("");
  m.zantorRemoteFileClipboardPercent.set(-1);
  m.setConnectionType(peerId, textOf(evt, "secure") == "true", textOf(evt, "direct") == "true",
                      textOf(evt, "stream_type"));
  m.resetRestartReconnectState();
}

void fileClipboard(FfiModel& m, const OJson& evt) {
  const std::string state = textOf(evt, "state");
  // Once a cancel is under way, only "cancelled" may end it. Progress events still in flight are
  // dropped whole, percent included; otherwise they would put the state back to a running one.
  if (m.zantorRemoteFileClipboard() == "cancelling" && state != "cancelled") return;
  m.zantorRemoteFileClipboard.set(state);
  // A missing or unreadable percent becomes -1, the same value connectionReady() sets.
  m.zantorRemoteFileClipboardPercent.set(intOf(evt, "percent").value_or(-1));
}

// The id, peer and event are taken by value because the coroutine frame must still hold them after
// the wait on the core.
QCoro::Task<> switchBack(FfiModel& m, Uuid sessionId, std::string peerId, OJson evt) {
  const std::string target = textOf(evt, "peer_id");
  // The event names the peer to switch back to; another session's peer is not ours to close.
  if (target != peerId) {
    logLine(lcSession, "switch_back for another peer is ignored");
    co_return;
  }
  WindowScope& scope = m.scope();
  // The connection is closed only after the core has finished switching sides. If the call throws,
  // closeConnection() is not reached.
  co_await m.sessionScope().bind().sessionSwitchSides(sessionId);
  closeConnection(scope, target);
}

}  // namespace

// The session object keeps the handler and runs it as a flow of its own scope.
EventHandler FfiModel::startEventListener(const Uuid& sid, const std::string& peerId) {
  // This lambda is not a coroutine itself: it hands its captures by value to
  // dispatchSessionEvent() and returns that flow. A flow already started therefore does not depend
  // on the lambda, which FFI::close() drops. It does still use the model through the raw this
  // pointer.
  return [this, sid, peerId](const EventMap& evt) -> QCoro::Task<> {
    // The event belongs to the caller and may be gone once the flow suspends, so the flow gets a
    // copy of its own.
    OJson copy = evt;
    return dispatchSessionEvent(*this, sid, peerId, std::move(copy), true);
  };
}

void FfiModel::updateEventListener(const Uuid& sid, const std::string& peerId) {
  // The window's loader may outlive the model it hands its events to: the model takes
  // the handler back when it goes.
  auto loader = scope_.locator().find<PlatformFFI>();
  loader_ = loader;
  loader->setEventCallback(
      [this, sid, peerId](const EventMap& evt) -> QCoro::Task<> {
        OJson copy = evt;
        // The false marks the event as coming from the window's loader, not from the session's own
        // stream. The personal address book check and the URL scheme handler depend on that
        // difference.
        return dispatchSessionEvent(*this, sid, peerId, std::move(copy), false);
      },
      this);
}

// Exactly one branch runs for an event, chosen by its name. Work awaited here keeps this event's
// flow open until it is done, while work given to session.spawn() runs as a separate flow that
// ends with the session.
QCoro::Task<> dispatchSessionEvent(FfiModel& m, Uuid sessionId, std::string peerId, OJson evt, bool sessionStream) {
  WindowScope& scope = m.scope();
  SessionScope& session = m.sessionScope();
  FFI* ffi = &m.parent();
  const std::string name = textOf(evt, "name");
  const auto desktop = scope.desktopType;
  // A window without a desktop type counts as the main window.
  const bool isMainWindow = !desktop || *desktop == DesktopType::main;
  const bool isSessionWindow = desktop && (*desktop == DesktopType::remote || *desktop == DesktopType::viewCamera);

  if (name == "msgbox") {
    // An installed hook sees the message box first. If it returns true, the box is not shown, and
    // the pending retry is stopped so that no reconnect follows a disconnect the hook has dealt
    // with.
    if (m.zantorRemoteDisconnect && m.zantorRemoteDisconnect(evt)) {
      m.retryTimer.cancel();
      m.resetRestartReconnectState();
      co_return;
    }
    m.handleMsgBox(evt, sessionId, peerId);
  } else if (name == "toast") {
    m.handleToast(evt);
  } else if (name == "set_multiple_windows_session") {
    m.handleMultipleWindowsSession(evt, sessionId);
  } else if (name == "peer_info") {
    session.spawn(m.handlePeerInfo(evt, peerId, false), "peer_info");
  } else if (name == "sync_peer_info") {
    session.spawn(m.handleSyncPeerInfo(evt, sessionId, peerId), "sync_peer_info");
  } else if (name == "sync_platform_additions") {
    m.handlePlatformAdditions(evt);
  } else if (name == "connection_ready") {
    connectionReady(m, evt, peerId);
  } else if (name == "switch_display") {
    m.handleSwitchDisplay(evt, sessionId, peerId);
  } else if (name == "cursor_id") {
    {
      ffi->cursorModel->updateLastCursorId(evt);
      ffi->cursorModel->handleCursorId(evt);
    }
  } else if (name == "cursor_position") {
    co_await ffi->cursorModel->updateCursorPosition(evt, peerId);
  } else if (name == "zantorremote_file_clipboard") {
    fileClipboard(m, evt);
  } else if (name == "clipboard") {
    if (auto* clipboard = QGuiApplication::clipboard())
      clipboard->setText(QString::fromStdString(textOf(evt, "content")));
  } else if (name == "permission") {
    m.updatePermission(evt, peerId);
  } else if (name == "chat_client_mode") {
    ffi->chatModel->receive(ChatModel::clientModeID, textOf(evt, "text"));
  } else if (name == "chat_server_mode") {
    // Without a readable id the message goes to client 0.
    ffi->chatModel->receive(intOf(evt, "id").value_or(0), textOf(evt, "text"));
  } else if (name == "terminal_response") {
    ffi->routeTerminalResponse(evt);
  } else if (name == "file_dir") {
    ffi->fileModel->receiveFileDir(evt);
  } else if (name == "empty_dirs") {
    ffi->fileModel->receiveEmptyDirs(evt);
  } else if (name == "job_progress") {
    ffi->fileModel->jobController.tryUpdateJobProgress(evt);
  } else if (name == "job_done") {
    auto refresh = co_await ffi->fileModel->jobController.jobDone(evt);
    // The file lists are reloaded after the job's end has been processed, and only on an explicit
    // true; an empty result means no refresh.
    if (refresh.value_or(false)) ffi->fileModel->refreshAll();
  } else if (name == "job_error") {
    ffi->fileModel->handleJobError(evt);
  } else if (name == "override_file_confirm") {
    ffi->fileModel->postOverrideFileConfirm(evt);
  } else if (name == "load_last_job") {
    ffi->fileModel->jobController.loadLastJob(evt);
  } else if (name == "update_folder_files") {
    ffi->fileModel->jobController.updateFolderFiles(evt);
  } else if (name == "add_connection") {
    // The server model is null in a window that registered no factory for it, and the event is
    // then dropped. The other branches that use serverModel follow the same rule.
    if (ffi->serverModel) ffi->serverModel->addConnection(evt);
  } else if (name == "on_client_remove") {
    if (ffi->serverModel) ffi->serverModel->onClientRemove(evt);
  } else if (name == "update_quality_status") {
    ffi->qualityMonitorModel->updateQualityStatus(evt);
  } else if (name == "update_block_input_state") {
    m.updateBlockInputState(evt, peerId);
  } else if (name == "update_privacy_mode") {
    session.spawn(m.updatePrivacyMode(sessionId, peerId), "updatePrivacyMode");
  } else if (name == "show_elevation") {
    if (ffi->serverModel) ffi->serverModel->setShowElevation(textOf(evt, "show") == "true");
  } else if (name == "cancel_msgbox") {
    m.cancelMsgBox(evt, sessionId);
  } else if (name == "switch_back") {
    co_await switchBack(m, sessionId, peerId, evt);
  } else if (name == "portable_service_running") {
    ffi->elevationModel->running = textOf(evt, "running") == "true";
  } else if (name == "on_url_scheme_received") {
    m.onUrlSchemeReceived(evt, sessionStream);
  } else if (name == "on_voice_call_waiting") {
    ffi->chatModel->onVoiceCallWaiting();
  } else if (name == "on_voice_call_started") {
    ffi->chatModel->onVoiceCallStarted();
  } else if (name == "on_voice_call_closed") {
    ffi->chatModel->onVoiceCallClosed();
  } else if (name == "on_voice_call_incoming") {
    ffi->chatModel->onVoiceCallIncoming();
  } else if (name == "update_voice_call_state") {
    if (ffi->serverModel) ffi->serverModel->updateVoiceCallState(evt);
  } else if (name == "fingerprint") {
    try {
      // An out_of_range from the state lookup is swallowed below, so the fingerprint is dropped
      // and the event flow ends normally.
      FingerprintState::find(scope.locator(), peerId).set(textOf(evt, "fingerprint"));
    } catch (const std::out_of_range&) {}
  } else if (name == "sync_peer_hash_password_to_personal_ab") {
    // Only the hash of this session's own peer, and only in the main window.
    const bool idPresent = evt.contains("id") && !evt["id"].is_null();
    // contains() has to come first: on a mutable JSON object, operator[] would insert a null entry
    // for a missing key.
    const bool hashPresent = evt.contains("hash") && !evt["hash"].is_null();
    // On the session's own stream the id must match: in a session with peer A, an event for peer B
    // gives false and is logged. An event from the window's loader is not tied to one peer and
    // passes with any id.
    const bool ours = !sessionStream || textOf(evt, "id") == peerId;
    if (isMainWindow && idPresent && hashPresent && ours) {
      // The address book belongs to the window's global session object, so the change runs in the
      // window's scope and is not unwound when this session closes.
      if (FFI* global = globalFfi(scope))
        scope.spawn(global->abModel->changePersonalHashPassword(textOf(evt, "id"), textOf(evt, "hash")),
                    "changePersonalHashPassword");
    } else if (idPresent && !ours) {
      logLine(lcSession, "sync_peer_hash_password_to_personal_ab for another peer is ignored");
    }
  } else if (name == "cm_file_transfer_log") {
    // The log goes to the window's global session object, not to the session that received the
    // event.
    if (FFI* global = globalFfi(scope)) global->cmFileModel->onFileTransferLog(evt);
  } else if (name == "sync_peer_option") {
    const std::string k = textOf(evt, "k");
    if (k == "view-only") {
      auto v = evt.find("v");
      // Only a JSON boolean is accepted; the text "true" leaves the view-only setting as it was.
      if (v != evt.end() && v->is_boolean()) m.setViewOnly(peerId, v->get<bool>());
    } else if (k == "keyboard_mode") {
      session.spawn(ffi->inputModel->updateKeyboardMode(), "updateKeyboardMode");
    } else if (k == "input_source") {
      if (auto state = scope.locator().tryFind<StateGlobal>()) state->getInputSource(true);
    }
  } else if (name == "follow_current_display") {
    session.spawn(m.handleFollowCurrentDisplay(evt, sessionId, peerId), "follow_current_display");
  } else if (name == "use_texture_render") {
    // The next frame or texture notice ends the wait for an image.
    ffi->imageModel->setUseTextureRender(textOf(evt, "v") == "Y");
    // Raising this flag sends the next texture notice through the first-image steps of
    // FFI::onFrameArrived() again, as after a new connection.
    m.waitForFirstImage.set(true);
    m.isRefreshing = true;
    m.showConnectedWaitingForImage(ffi->dialogManager(), sessionId, "success", "Successful",
                                   "Connected, waiting for image...");
  } else if (name == "selected_files" || name == "send_emptry_dirs") {
    // Accepted; nothing to do.
  } else if (name == "record_status") {
    if (isSessionWindow) ffi->recordingModel->updateStatus(textOf(evt, "start") == "true");
  } else if (name == "printer_request") {
    ffi->printRequests->onPrinterRequest(evt);
  } else if (name == "screenshot") {
    // The answer has arrived, so the timer is stopped before the screenshot is handled and cannot
    // fire while that goes on.
    m.timerScreenshot.cancel();
    ffi->printRequests->onScreenshot(evt);
  } else if (name == "exit_relative_mouse_mode") {
    ffi->inputModel->exitRelativeMouseModeWithKeyRelease();
  } else if (name == "shortcut_triggered") {
    auto action = evt.find("action");
    if (action != evt.end() && action->is_string()) ffi->shortcutModel->onTriggered(action->get<std::string>());
  } else {
    // The name comes from outside, so it is redacted before it reaches the log.
    logLine(lcSession, "Event is not handled in the fixed branch: " + redactText(name));
  }
}

}  // namespace zr

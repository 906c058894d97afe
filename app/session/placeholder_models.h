#pragma once
// The least of each model that other subsystems build for the session object:
// enough for `FFI` to construct, start and close, and for the dispatcher to
// hand them their events. Each entry goes when its subsystem lands, and that
// subsystem's own header is included in its place. `received` lists the calls
// that reached an entry, so that the routing can be seen until then.

#include "render/canvas_model.h"
#include "session/server_model.h"
#include "session/conn_type.h"
#include "render/cursor_model.h"
#include "render/image_model.h"
#include "input/input_model.h"
#include "render/texture_model.h"
#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "bridge/event_to_ui.h"
#include "bridge/uuid.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QPointF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class BlockableOverlayState;
class FFI;
class PlatformFFI;
class WindowScope;
using OJson = nlohmann::ordered_json;

struct PlaceholderModel {
  std::vector<std::string> received;
  // The calls of every entry of one session object, in order, as "label.call".
  std::shared_ptr<std::vector<std::string>> trace;
  std::string label;
  void note(std::string what) {
    if (trace) trace->push_back(label + "." + what);
    received.push_back(std::move(what));
  }
};

// Touch, pinch and the virtual mouse of the canvas.
class VirtualMouseMode : public PlaceholderModel {};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// The conversations of a session object, as the session object hands them their calls.
// The chat layer puts a factory in the window's locator; every chat model then passes
// these calls on to what it builds.
class ChatEvents {
public:
  virtual ~ChatEvents() = default;
  virtual void receive(int connId, const std::string& text) = 0;
  virtual void changeCurrentKey(const std::string& peerId, int connId) = 0;
  // Shows the chat window over the session (at `chatInitPos` when given) or hides it.
  virtual void toggleChatOverlay(std::optional<QPointF> chatInitPos) = 0;
  virtual void resetClientMode() = 0;
  virtual void close() = 0;
  virtual void voiceCallChanged() {}
  // The session page's overlay, which the chat window floats in.
  virtual void setOverlayState(BlockableOverlayState&) {}
};
struct ChatEventsFactory {
  std::function<std::unique_ptr<ChatEvents>(FFI&)> make;
};

class ChatModel : public PlaceholderModel {
public:
  static constexpr int clientModeID = -1;
  explicit ChatModel(FFI& parent) : parent_(parent) {}
  // The session object the model belongs to.
  FFI& session() const { return parent_; }
  void resetClientMode() {
    note("resetClientMode");
    if (chat_) chat_->resetClientMode();
  }
  void changeCurrentKey(const std::string& peerId, int connId) {
    note("changeCurrentKey " + peerId + " " + std::to_string(connId));
    if (chat_) chat_->changeCurrentKey(peerId, connId);
  }
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt) {
    note("toggleChatOverlay");
    if (chat_) chat_->toggleChatOverlay(chatInitPos);
  }
  void setOverlayState(BlockableOverlayState& state) {
    if (chat_) chat_->setOverlayState(state);
  }
  void close() {
    note("close");
    if (chat_) chat_->close();
  }
  void install(std::unique_ptr<ChatEvents> chat) { chat_ = std::move(chat); }
  ChatEvents* chat() const { return chat_.get(); }
  // Set by the connection-manager window on its global model: incoming calls count there only.
  bool isConnManager = false;
  void receive(int connId, const std::string& text);
  // Read by the toolbar's voice-call button and the voice-call shortcut.
  Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  void onVoiceCallWaiting();
  void onVoiceCallStarted();
  void onVoiceCallClosed();
  void onVoiceCallIncoming();

private:
  FFI& parent_;
  std::unique_ptr<ChatEvents> chat_;
};

// The file-transfer layer's models of one session object. The layer puts a factory in the
// window's locator; each session object then hands its file events to what it builds.
class FileEvents {
public:
  virtual ~FileEvents() = default;
  virtual void receiveFileDir(const OJson& evt) = 0;
  virtual void receiveEmptyDirs(const OJson& evt) = 0;
  virtual void handleJobError(const OJson& evt) = 0;
  virtual void postOverrideFileConfirm(const OJson& evt) = 0;
  virtual void refreshAll() = 0;
  virtual void onReady() = 0;
  virtual void tryUpdateJobProgress(const OJson& evt) = 0;
  virtual QCoro::Task<bool> jobDone(OJson evt) = 0;
  virtual void loadLastJob(const OJson& evt) = 0;
  virtual void updateFolderFiles(const OJson& evt) = 0;
};
struct FileEventsFactory {
  std::function<std::unique_ptr<FileEvents>(FFI&)> make;
};

// What the dispatcher hands the job table; the transfer layer's `JobController` takes it once installed.
class FileJobEvents : public PlaceholderModel {
public:
  void tryUpdateJobProgress(const OJson& evt) {
    note("tryUpdateJobProgress");
    if (events) events->tryUpdateJobProgress(evt);
  }
  // True asks for a refresh of both panes.
  QCoro::Task<std::optional<bool>> jobDone(OJson evt);
  void loadLastJob(const OJson& evt) {
    note("loadLastJob");
    if (events) events->loadLastJob(evt);
  }
  void updateFolderFiles(const OJson& evt) {
    note("updateFolderFiles");
    if (events) events->updateFolderFiles(evt);
  }
  FileEvents* events = nullptr;
};

class FileModel : public PlaceholderModel {
public:
  explicit FileModel(FFI& parent) : parent_(parent) {}
  // The session object the model belongs to.
  FFI& session() const { return parent_; }
  FileJobEvents jobController;
  void receiveFileDir(const OJson& evt) {
    note("receiveFileDir");
    if (events_) events_->receiveFileDir(evt);
  }
  void receiveEmptyDirs(const OJson& evt) {
    note("receiveEmptyDirs");
    if (events_) events_->receiveEmptyDirs(evt);
  }
  void handleJobError(const OJson& evt) {
    note("handleJobError");
    if (events_) events_->handleJobError(evt);
  }
  void postOverrideFileConfirm(const OJson& evt) {
    note("postOverrideFileConfirm");
    if (events_) events_->postOverrideFileConfirm(evt);
  }
  void refreshAll() {
    note("refreshAll");
    if (events_) events_->refreshAll();
  }
  void onReady() {
    note("onReady");
    if (events_) events_->onReady();
  }
  void install(std::unique_ptr<FileEvents> events) {
    events_ = std::move(events);
    jobController.events = events_.get();
  }
  FileEvents* events() const { return events_.get(); }

private:
  FFI& parent_;
  std::unique_ptr<FileEvents> events_;
};

// The connection manager's file log as the session object hands it its events; the log
// layer puts a factory in the window's locator.
class CmFileEvents {
public:
  virtual ~CmFileEvents() = default;
  virtual void onFileTransferLog(const OJson& evt) = 0;
};
struct CmFileEventsFactory {
  std::function<std::unique_ptr<CmFileEvents>(FFI&)> make;
};

class CmFileModel : public PlaceholderModel {
public:
  void onFileTransferLog(const OJson& evt) {
    note("onFileTransferLog");
    if (events_) events_->onFileTransferLog(evt);
  }
  void install(std::unique_ptr<CmFileEvents> events) { events_ = std::move(events); }
  CmFileEvents* events() const { return events_.get(); }

private:
  std::unique_ptr<CmFileEvents> events_;
};

// What the session object sees of a terminal model: the terminal layer above
// implements it and files its models with the session by terminal id.
class TerminalEndpoint {
public:
  virtual ~TerminalEndpoint() = default;
  virtual void handleTerminalResponse(const OJson& evt) = 0;
  virtual void onReady() = 0;
  virtual void dispose() = 0;
};

// The event's "terminal_id" as an integer, 0 when missing or malformed.
int terminalIdFromEvt(const OJson& evt);

// Records what reached it; stands where no terminal layer is linked (the session's own tests).
class RecordingTerminal : public PlaceholderModel, public TerminalEndpoint {
public:
  void handleTerminalResponse(const OJson&) override { note("handleTerminalResponse"); }
  void onReady() override { note("onReady"); }
  void dispose() override { note("dispose"); }
};

}  // namespace zr

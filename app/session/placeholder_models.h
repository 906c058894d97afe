#pragma once
// The least of each model that other subsystems build for the session object:
// enough for `FFI` to construct, start and close, and for the dispatcher to
// hand them their events. Each entry goes when its subsystem lands, and that
// subsystem's own header is included in its place. `received` lists the calls
// that reached an entry, so that the routing can be seen until then.

#include "conn_type.h"
#include "event_to_ui.h"
#include "uuid.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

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

// Print requests and screenshots of the session (print and screenshot issue).
class PrintRequests : public PlaceholderModel {};

// Frames and the first image (frames issue).
class ImageModel : public PlaceholderModel {
public:
  explicit ImageModel(QPointer<FFI> parent);
  // The frame of `display` was read; the core is told it was consumed.
  QCoro::Task<> onRgba(int display, std::vector<uint8_t> rgba);
  QCoro::Task<> clearImage();
  void dropImage() { note("dropImage"); }
  void updateUserTextureRender();
  bool useTextureRender = false;
  // Run once by the first image of a connection, with the peer id.
  std::map<std::string, std::function<void(const std::string&)>> callbacksOnFirstImage;

private:
  QPointer<FFI> parent_;
};

class TextureModel : public PlaceholderModel {
public:
  explicit TextureModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  void updateCurrentDisplay(int display) { note("updateCurrentDisplay " + std::to_string(display)); }
  void setTextureType(int display, bool gpu) {
    note("setTextureType " + std::to_string(display) + (gpu ? " gpu" : " pixels"));
  }

private:
  QPointer<FFI> parent_;
};

class CursorModel : public PlaceholderModel {
public:
  explicit CursorModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  std::string peerId;
  void clear() { note("clear"); }
  void updateDisplayOrigin(double x, double y, bool updateCursorPos);
  QCoro::Task<> handleCursorData(EventToUI_Cursor cursor);
  void updateLastCursorId(const OJson& evt) { note("updateLastCursorId"); }
  void handleCursorId(const OJson& evt) { note("handleCursorId"); }
  QCoro::Task<> updateCursorPosition(OJson evt, std::string peerId);

private:
  QPointer<FFI> parent_;
};

class CanvasModel : public PlaceholderModel {
public:
  explicit CanvasModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  std::string id;
  void clear() { note("clear"); }
  QCoro::Task<> updateViewStyle(bool refreshMousePos = true);
  QCoro::Task<> updateScrollStyle();
  QCoro::Task<> initializeEdgeScrollEdgeThickness();
  void tryUpdateScrollStyle(int delayMs) { note("tryUpdateScrollStyle " + std::to_string(delayMs)); }

private:
  QPointer<FFI> parent_;
};

// Touch, pinch and the virtual mouse of the canvas.
class VirtualMouseMode : public PlaceholderModel {};

// Keys, pointer and relative mouse mode (input issues).
class InputModel : public PlaceholderModel {
public:
  explicit InputModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  QCoro::Task<> updateTrackpadSpeed();
  QCoro::Task<> updateKeyboardMode();
  void resetModifiers() { note("resetModifiers"); }
  void disposeRelativeMouse() { note("disposeRelativeMouse"); }
  void stopSideButtonTracking() { note("stopSideButtonTracking"); }
  bool relativeMouseMode = false;
  bool setRelativeMouseMode(bool on);
  void exitRelativeMouseModeWithKeyRelease() { note("exitRelativeMouseModeWithKeyRelease"); }
  void updatePointerLockCenter() { note("updatePointerLockCenter"); }

private:
  QPointer<FFI> parent_;
};

class ShortcutModel : public PlaceholderModel {
public:
  explicit ShortcutModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  void clear() { note("clear"); }
  void onTriggered(const std::string& action) { note("onTriggered " + action); }

private:
  QPointer<FFI> parent_;
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public PlaceholderModel {
public:
  static constexpr int clientModeID = -1;
  explicit ChatModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  void resetClientMode() { note("resetClientMode"); }
  void close() { note("close"); }
  void receive(int connId, const std::string& text);
  VoiceCallStatus voiceCallStatus = VoiceCallStatus::notStarted;
  void onVoiceCallWaiting();
  void onVoiceCallStarted();
  void onVoiceCallClosed();
  void onVoiceCallIncoming();

private:
  QPointer<FFI> parent_;
};

class ServerModel : public PlaceholderModel {
public:
  explicit ServerModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  void addConnection(const OJson&) { note("addConnection"); }
  void onClientRemove(const OJson&) { note("onClientRemove"); }
  void updateVoiceCallState(const OJson&) { note("updateVoiceCallState"); }
  void setShowElevation(bool show);
  bool showElevation = false;

private:
  QPointer<FFI> parent_;
};

class JobController : public PlaceholderModel {
public:
  void tryUpdateJobProgress(const OJson&) { note("tryUpdateJobProgress"); }
  // True asks for a refresh of both panes.
  QCoro::Task<std::optional<bool>> jobDone(OJson evt);
  void loadLastJob(const OJson&) { note("loadLastJob"); }
  void updateFolderFiles(const OJson&) { note("updateFolderFiles"); }
};

class FileModel : public PlaceholderModel {
public:
  explicit FileModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  JobController jobController;
  void receiveFileDir(const OJson&) { note("receiveFileDir"); }
  void receiveEmptyDirs(const OJson&) { note("receiveEmptyDirs"); }
  void handleJobError(const OJson&) { note("handleJobError"); }
  void postOverrideFileConfirm(const OJson&) { note("postOverrideFileConfirm"); }
  void refreshAll() { note("refreshAll"); }
  void onReady() { note("onReady"); }

private:
  QPointer<FFI> parent_;
};

class CmFileModel : public PlaceholderModel {
public:
  void onFileTransferLog(const OJson&) { note("onFileTransferLog"); }
};

class TerminalModel : public PlaceholderModel {
public:
  // The event's "terminal_id" as an integer, 0 when missing or malformed.
  static int getTerminalIdFromEvt(const OJson& evt);
  void handleTerminalResponse(const OJson&) { note("handleTerminalResponse"); }
  void onReady() { note("onReady"); }
  void dispose() { note("dispose"); }
};

class AbModel : public PlaceholderModel {
public:
  void changePersonalHashPassword(const std::string& id, const std::string&) {
    note("changePersonalHashPassword " + id);
  }
};

}  // namespace zr

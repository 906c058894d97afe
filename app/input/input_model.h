#pragma once
// The input of one session: the local keyboard, mouse, wheel and trackpad over
// the remote image turned into core input calls, relative mouse mode, and the
// small senders the touch gestures and the phone buttons use. Built by the
// session object; the image hook (image_input.h) feeds it the toolkit's events.

#include "foundation/core/clock.h"
#include "bridge/core_future.h"
#include "foundation/core/observable.h"
#include "input/input_host.h"
#include "input/key_input.h"
#include "input/pointer_event.h"
#include "input/relative_mouse.h"
#include "render/remote_window_coords.h"
#include "bridge/uuid.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zr {

class CanvasModel;
class Corvidex;
class WindowScope;

// Held Shift, Control and Alt keys, each with the key-up that releases it.
class ToReleaseKeys {
public:
  enum Slot { shiftLeft, shiftRight, controlLeft, controlRight, altLeft, altRight, count };
  void set(Slot slot, std::optional<KeyEvent> up) { slots_[slot] = std::move(up); }
  const std::optional<KeyEvent>& at(Slot slot) const { return slots_[slot]; }
  // Each filled slot's key-up, in slot order; empties no slot itself.
  void release(const std::function<void(const KeyEvent&)>& handler) const;
  bool empty() const;

private:
  std::array<std::optional<KeyEvent>, count> slots_;
};

// The local shortcut dispatcher's part in the key path (built by the shortcut
// layer and handed to `setLocalShortcuts`); without one no key is kept back.
class LocalShortcutHooks {
public:
  virtual ~LocalShortcutHooks() = default;
  // First step of every key: true when the event belongs to a fired shortcut.
  virtual bool tryDispatch(const KeyEvent& event) = 0;
  // A view-only session: match local shortcuts (the event goes nowhere else).
  virtual void tryDispatchViewOnly(const KeyEvent& event) = 0;
  // True when a view-only shortcut was pending: the model then re-reads its modifier flags.
  virtual bool resumeModifiersAfterViewOnly(uint32_t physicalKey, const std::set<uint32_t>& pressed) = 0;
  // Modifier keys to press on the peer before this event's own key.
  virtual std::vector<uint32_t> takeModifiersToRestore(const KeyEvent& event, const std::set<uint32_t>& pressed) = 0;
  // The session closed.
  virtual void clear() = 0;
};

// The pointer-related constants.
constexpr double kPeerControlMovePx = 12;
constexpr double kEdgeSnapPx = 5;
constexpr double kNearEdgePx = 3;
constexpr int64_t kWheelFastUs = 40000;
constexpr int64_t kWheelWindowUs = 80000;
constexpr double kWheelAccelRate = 0.002;
constexpr int kTrackpadSpeedMin = 10;
constexpr int kTrackpadSpeedMax = 1000;
constexpr int kTrackpadSpeedDefault = 100;
constexpr double kPinchStep = 1000;
constexpr double kTrackpadNoise = 0.2;
constexpr double kTrackpadDominance = 1.6;
constexpr double kTrackpadMinStep = 0.1;
constexpr double kLinuxTrackpadFactor = 0.06;
constexpr int kFlingPeriodMs = 30;
constexpr double kFlingDecay = 0.97;
constexpr const char* kMinBackButtonVersion = "1.3.8";

class InputModel : public QObject {
  Q_OBJECT
public:
  InputModel(SessionScope& scope, SessionInputHost& parent);
  ~InputModel() override;

  WindowScope& scope() const { return scope_.window(); }
  SessionScope& sessionScope() const { return scope_; }
  CanvasModel* canvasModel() const;
  const Uuid& sessionId() const { return sessionId_; }

  // ---- Keyboard
  bool shift = false, ctrl = false, alt = false, command = false;
  const ToReleaseKeys& toReleaseKeys() const { return toRelease_; }
  void setLocalShortcuts(std::unique_ptr<LocalShortcutHooks> hooks) { shortcuts_ = std::move(hooks); }
  LocalShortcutHooks* localShortcuts() const { return shortcuts_.get(); }

  // Every key event of the remote image; always handled.
  bool handleKeyEvent(const KeyEvent& event);
  void handleKeyDownEventModifiers(const KeyEvent& event);
  void handleKeyUpEventModifiers(const KeyEvent& event);
  void resetModifiers();
  // Appends "ctrl", "shift", "alt", "command" = "true" for each flag set.
  nlohmann::ordered_json modify(nlohmann::ordered_json evt) const;
  // One key to the peer.
  void newKeyboardMode(const std::string& character, int usage, bool down);
  int buildLockModes() const;
  // Keyboard focus entered or left the remote image.
  void enterOrLeave(bool enter);
  void onWindowFocus();
  void onWindowBlur();
  void exitRelativeMouseModeWithKeyRelease();
  bool keyboardPerm() const;

  // ---- Pointer over the image
  void onPointHoverImage(const PointerEvent& e);
  void onPointDownImage(const PointerEvent& e);
  void onPointUpImage(const PointerEvent& e);
  void onPointMoveImage(const PointerEvent& e);
  void onPointerSignalImage(const PointerEvent& e);
  void onPointerPanZoomStart(const PointerEvent& e);
  void onPointerPanZoomUpdate(const PointerEvent& e);
  void onPointerPanZoomEnd(const PointerEvent& e);

  struct MouseOptions {
    bool onExit = false;
    bool moveCanvas = true;
    bool edgeScroll = false;
  };
  // `evt`: "buttons" (integer mask) and "type" ("mousedown", "mouseup", "mousemove").
  std::optional<nlohmann::ordered_json> handleMouse(nlohmann::ordered_json evt, QPointF position,
                                                    MouseOptions options);
  std::optional<nlohmann::ordered_json> handleMouse(nlohmann::ordered_json evt, QPointF position) {
    return handleMouse(std::move(evt), position, MouseOptions{});
  }
  std::optional<nlohmann::ordered_json> processEventToPeer(nlohmann::ordered_json evt, QPointF position,
                                                           MouseOptions options);
  std::optional<QPointF> handlePointerDevicePos(const std::string& kind, double x, double y, bool isMove,
                                                const std::string& evtType, MouseOptions options, int buttons = 1);
  static std::optional<QPointF> getPointInRemoteRect(bool isLocalDesktop, const std::string& peerPlatform,
                                                     const std::string& kind, const std::string& evtType, double x,
                                                     double y, const QRectF& rect, int buttons = 1);
  static QPointF setNearestEdge(double x, double y, const QRectF& rect);
  std::optional<nlohmann::ordered_json> refreshMousePos();
  // Where the pointer was last seen over the window; a menu over the image records it too.
  QPointF lastMousePos() const { return lastPosition_; }
  void setLastMousePos(QPointF position) { lastPosition_ = position; }
  std::optional<nlohmann::ordered_json> tryMoveEdgeOnExit(QPointF position);

  // ---- Senders (a failed send reaches the caller)
  QCoro::Task<> moveMouse(double x, double y);
  QCoro::Task<> sendMouse(std::string type, MouseButtons button);
  QCoro::Task<> tap(MouseButtons button);
  QCoro::Task<> tapDown(MouseButtons button);
  QCoro::Task<> tapUp(MouseButtons button);
  QCoro::Task<> scroll(int y);
  QCoro::Task<> sendMobileRelativeMouseMove(double dx, double dy);
  void handlePointerEvent(const std::string& type, QPointF point);
  QCoro::Task<> updateTrackpadSpeed();
  QCoro::Task<> updateKeyboardMode();
  void onMobileBack();
  void onMobileHome();
  void onMobileApps();
  void onMobileVolumeUp();
  void onMobileVolumeDown();
  void onMobilePower();
  QCoro::Task<> tapHidKey(int usage);
  void disposeSideButtonTracking();

  int trackpadSpeed() const { return trackpadSpeed_; }
  const std::string& keyboardMode() const { return keyboardMode_; }
  Observable<bool> physicalMouse{false};
  bool pointerInsideImage() const { return pointerInside_; }
  int pressedButtons() const { return pressedButtons_; }
  bool flingRunning() const { return flingRunning_; }

  // ---- Cross-window drags
  // Fills `list` with the other shown remote windows of this process (relative
  // offsets set) and answers this window's frame; none when it cannot be read.
  static QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(
      WindowScope& scope, std::shared_ptr<std::vector<RemoteWindowCoords>> list);
  static std::optional<RemoteWindowCoords> findRemoteCoords(double x, double y,
                                                            const std::vector<RemoteWindowCoords>& list,
                                                            double devicePixelRatio);
  bool isInCurrentWindow(double x, double y) const;
  const std::vector<RemoteWindowCoords>& remoteWindowCoords() const { return *remoteCoords_; }
  const std::optional<QRectF>& windowFrame() const { return windowFrame_; }

  // ---- Relative mouse mode
  Observable<bool> relativeMouseMode{false};
  RelativeMouseModel& relativeMouse() { return *relativeMouse_; }
  std::function<void()> onRelativeMouseModeDisabled;
  bool isRelativeMouseModeSupported() const { return relativeMouse_->isSupported(); }
  bool setRelativeMouseMode(bool on) { return relativeMouse_->setRelativeMouseMode(on); }
  void toggleRelativeMouseMode() { relativeMouse_->toggleRelativeMouseMode(); }
  void updateImageWidgetSize(QSizeF size) { relativeMouse_->updateImageWidgetSize(size); }
  QCoro::Task<> updatePointerLockCenter();
  void disposeRelativeMouseMode();

private:
  friend QCoro::Task<> runUpdateTrackpadSpeed(InputModel* self, CoreFuture<std::optional<int32_t>> future);
  friend QCoro::Task<> runUpdateKeyboardMode(InputModel* self, CoreFuture<std::optional<std::string>> future);
  QCoro::Task<> fillRemoteCoords(std::shared_ptr<std::vector<RemoteWindowCoords>> list);
  Corvidex& bind() const;
  std::string peerId() const;
  std::string peerPlatform() const;
  std::string peerVersion() const;
  bool isCamera() const;
  bool viewOnly() const;
  bool blocked() const;
  bool relativeOn() const { return relativeMouseMode(); }
  std::string inputSource() const;
  void releaseHeldModifiers();
  std::optional<nlohmann::ordered_json> getMouseEvent(const PointerEvent& e, const std::string& type);
  bool checkPeerControlProtected(double x, double y);
  void sendMouseText(const std::string& msg);
  void sendMouseJson(const nlohmann::ordered_json& msg);
  void sendPointer(const nlohmann::ordered_json& msg);
  QCoro::Task<> sendMouseUnchecked(std::string type, MouseButtons button);
  std::string moveText(double x, double y) const;
  std::string buttonText(const std::string& type, MouseButtons button) const;
  std::string scrollText(int y) const;
  std::string relativeText(double x, double y) const;
  QPointF filterTrackpadDelta(QPointF delta) const;
  void waitLastFlingDone();
  void scheduleFling(double x, double y);
  void armCrossWindowQuery();

  SessionScope& scope_;
  Uuid sessionId_;
  SessionInputHost& parent_;
  ToReleaseKeys toRelease_;
  std::unique_ptr<LocalShortcutHooks> shortcuts_;

  int lastButtons_ = 0;
  int pressedButtons_ = 0;
  QPointF lastPosition_{0, 0};
  bool pointerMovedAfterEnter_ = false;
  bool pointerInside_ = false;
  int64_t lastWheelUs_ = 0;
  int trackpadSpeed_ = kTrackpadSpeedDefault;
  double trackpadFactor_ = 1.0;
  double lastScale_ = 1.0;
  QPointF lastTrackpadDelta_{0, 0};
  QPointF unsentTrackpadScroll_{0, 0};
  bool stopFling_ = true;
  bool flingRunning_ = false;
  TimerHandle flingTimer_;
  double touchRemainderX_ = 0, touchRemainderY_ = 0;
  std::string keyboardMode_;

  bool queryOtherWindowCoords_ = false;
  std::optional<QRectF> windowFrame_;
  std::shared_ptr<std::vector<RemoteWindowCoords>> remoteCoords_ =
      std::make_shared<std::vector<RemoteWindowCoords>>();

  std::unique_ptr<RelativeMouseModel> relativeMouse_;
  Subscription relativeMirror_;
};

// The window-wide record of the input model under the pointer.
struct PointerInputOwner {
  QPointer<InputModel> model;
  static PointerInputOwner& of(WindowScope& scope);
};

}  // namespace zr

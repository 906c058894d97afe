#pragma once
// Relative mouse mode of one session: the pointer's motion goes to the peer as
// whole-pixel deltas (at most one message per 16 ms), buttons without a
// position, while the system cursor is confined to the image and moved back to
// its centre near an edge. Owned by the session's input model.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/ffi/session_scope.h"
#include "input/key_input.h"
#include "bridge/uuid.h"

#include <nlohmann/json.hpp>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zr {

class Corvidex;
class WindowScope;

struct RelativeMouseDelta {
  int x = 0;
  int y = 0;
  bool operator==(const RelativeMouseDelta&) const = default;
};

class RelativeMouseAccumulator {
public:
  // Whole pixels of the motion so far (each axis clamped to `limit` when above
  // 0, the rest kept for later); none while both are below one pixel.
  std::optional<RelativeMouseDelta> add(double dx, double dy, int limit);
  void reset() { fx_ = fy_ = 0; }

private:
  double fx_ = 0, fy_ = 0;
};

constexpr const char* kMinRelativeMouseVersion = "1.4.5";
constexpr int kRelativeMouseMaxDelta = 10000;
constexpr int kRelativeMouseSendMs = 16;
constexpr int kRecenterAttempts = 3;
constexpr int kRecenterPauseMs = 100;
constexpr int kRelativeToggleDebounceMs = 150;

// The callbacks into the input model.
struct RelativeMouseHooks {
  std::function<bool()> keyboardPerm;
  std::function<bool()> isCamera;
  std::function<std::string()> peerVersion;
  std::function<std::string()> peerPlatform;
  std::function<nlohmann::ordered_json(nlohmann::ordered_json)> modify;
  std::function<bool()> pointerInside;
  std::function<void(bool)> setPointerInside;
  std::function<void(const std::string& key, bool centred)> toast;
};

class RelativeMouseModel : public QObject {
  Q_OBJECT
public:
  RelativeMouseModel(SessionScope& scope, Observable<bool>& enabled, RelativeMouseHooks hooks);
  ~RelativeMouseModel() override;

  std::function<void()> onDisabled;

  bool isSupported() const;
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  void updateImageWidgetSize(QSizeF size);
  QCoro::Task<> updatePointerLockCenter();
  // The image area's top-left in the window's view: the event's window position minus its position inside.
  void updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition);
  bool handleRelativeMouseMove(QPointF localPosition);
  void sendRelativeMouseMove(double dx, double dy);
  // `event`: "buttons" an integer mask, "type" "mousedown" or "mouseup".
  QCoro::Task<> sendRelativeMouseButton(nlohmann::ordered_json event);
  bool handleKeyEvent(const KeyEvent& event, bool ctrl, bool alt, bool command);
  void onEnterOrLeaveImage(bool enter);
  void onWindowFocus();
  void onWindowBlur();
  void dispose();

  // Seen by tests.
  std::optional<QPointF> screenCenter() const { return screenCenter_; }
  std::optional<QPointF> localCenter() const { return localCenter_; }
  bool clipApplied() const { return clipApplied_; }
  bool disposed() const { return disposed_; }
  int enableRequest() const { return enableRequest_; }
  // The edge band of an image area.
  static double edgeBand(QSizeF image);

private:
  friend QCoro::Task<> runEnable(RelativeMouseModel* self, int request);
  friend QCoro::Task<> runFlush(RelativeMouseModel* self, int x, int y);
  friend QCoro::Task<> runEngage(RelativeMouseModel* self);
  friend QCoro::Task<> runEnterRecenter(RelativeMouseModel* self);
  friend QCoro::Task<> runRecenter(RelativeMouseModel* self);
  friend QCoro::Task<> runUpdateCenter(RelativeMouseModel* self);
  friend QCoro::Task<bool> runSend(RelativeMouseModel* self, nlohmann::ordered_json msg, bool failureDisables);
  Corvidex& bind() const;
  bool enabled() const { return enabled_(); }
  void sendLogged(nlohmann::ordered_json msg);
  void flush();
  void startRecenter();
  void ensurePointerLockEngaged();
  void applyCursorClipForFrame(const QRectF& frame);
  void releaseCursorClip();
  void resetState();
  void performCleanupCore();
  void disableWithCleanup();
  void maybeRecenterNearEdge();

  SessionScope& scope_;
  Uuid sessionId_;
  Observable<bool>& enabled_;
  RelativeMouseHooks hooks_;
  RelativeMouseAccumulator accumulator_;
  std::optional<QPointF> localCenter_, screenCenter_, regionOrigin_, lastLocal_;
  bool clipApplied_ = false;
  bool recenterInProgress_ = false;
  int enableRequest_ = 0;
  int pendingX_ = 0, pendingY_ = 0;
  TimerHandle flushTimer_;
  std::optional<QSizeF> imageSize_;
  std::optional<int64_t> lastToggle_;
  bool skipNextMove_ = false;
  bool disposed_ = false;
  bool engaging_ = false;
};

}  // namespace zr

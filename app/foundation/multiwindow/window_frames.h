#pragma once
// Saved window frames, screens, window names and bringing windows to the front.

#include "foundation/core/window_kinds.h"
#include "foundation/window/channels.h"

#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;
class TimerHandle;

struct LastWindowPosition {
  std::optional<double> width, height, offsetWidth, offsetHeight;
  std::optional<bool> isMaximized, isFullscreen;

  Json toJson() const;
  std::string toString() const { return toJson().dump(); }
  // None for the empty text; none with a debug line for anything unreadable.
  static std::optional<LastWindowPosition> loadFromString(const std::string& text);
  bool operator==(const LastWindowPosition&) const = default;
};

// Where a saved frame is restored: its size where sane (else the default), its place, moved by
// `shift`, only where the frame overlaps one of the screens' visible frames by 10 points (with no
// screen known, where it lies within a 3840-point square).
struct RestoredFrame {
  double width = 1280, height = 720;
  std::optional<QPointF> position;
  bool maximized = false, fullscreen = false;
};
RestoredFrame placeRestoredFrame(const LastWindowPosition& pos, double shift, const std::vector<QRectF>& visibleFrames);

constexpr double kNewWindowOffset = 56.0;
constexpr int kAllDisplayValue = -1;

// "wm_", then "incoming_" or "outgoing_" in a build limited to one direction.
std::string windowFramePrefix(WindowScope& scope);
std::string windowFrameKey(WindowScope& scope, WindowType kind);

// Frames are computed and debounced per saved window, so that saves for several
// windows never overwrite each other's pending frame.
QCoro::Task<> saveWindowPosition(WindowScope& scope, WindowType kind, std::optional<int64_t> windowId = std::nullopt,
                                 bool flush = false);
QCoro::Task<> restoreWindowPosition(WindowScope& scope, WindowType kind, std::optional<int64_t> windowId = std::nullopt,
                                    std::optional<std::string> peerId = std::nullopt,
                                    std::optional<int> display = std::nullopt);
QCoro::Task<> setNewConnectWindowFrame(WindowScope& scope, int64_t windowId, std::string peerId, int preSessionCount,
                                       WindowType kind, std::optional<int> display = std::nullopt,
                                       std::optional<QRectF> screenRect = std::nullopt);
QCoro::Task<> tryMoveToScreenAndSetFullscreen(WindowScope& scope, std::optional<QRectF> screenRect);
std::optional<QRectF> parseParamScreenRect(const Json& params);
void openMonitorInNewTabOrWindow(WindowScope& scope, int display, const std::string& peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt);
QCoro::Task<std::vector<QRectF>> getScreenRectList(WindowScope& scope);
std::vector<QRectF> getScreenListNotWayland(WindowScope& scope);
QCoro::Task<std::vector<QRectF>> getScreenListWayland(WindowScope& scope);

QString getWindowName(WindowScope& scope, std::optional<WindowType> overrideType = std::nullopt);
QString getWindowNameWithId(WindowScope& scope, const std::string& id,
                            std::optional<WindowType> overrideType = std::nullopt);
QString getDesktopTabLabel(WindowScope& scope, const std::string& peerId, const std::string& alias);

QCoro::Task<> windowOnTop(WindowScope& scope, std::optional<int64_t> id = std::nullopt);
// The main window's listener: closes everything when no window is active any more.
QCoro::Task<> onActiveWindowChanged(WindowScope& scope);

// Runs `callback` now and then every `period`; runs may overlap.
TimerHandle periodic_immediate(WindowScope& scope, std::chrono::milliseconds period,
                               std::function<QCoro::Task<>()> callback);

// A save waiting in one window's debouncer.
struct PendingFrameSaves {
  struct Entry {
    std::optional<LastWindowPosition> last;
    std::unique_ptr<TimerHandle> timer;
  };
  std::map<std::pair<WindowType, int64_t>, Entry> entries;
};

}  // namespace zr

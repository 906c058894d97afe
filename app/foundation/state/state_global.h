/*
 * Holds one window's flags and sizes as observables, next to plain fields that nobody can observe,
 * such as the window id. The setters for full screen and maximised update the values that depend
 * on them, and full screen can also be passed on to the window through a callback. Input source
 * and last resolutions are remembered here so that callers need not ask the core or recompute
 * them.
 */
#pragma once
// The window-wide state that views observe.

#include "foundation/core/observable.h"
#include "bridge/uuid.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zr {

class Corvidex;

enum class SvcStatus { notReady, connecting, ready };
// Indexes names by the enumerator's value, so the array must follow the order of SvcStatus.
inline std::string svcStatusText(SvcStatus s) {
  constexpr const char* names[] = {"notReady", "connecting", "ready"};
  return std::string("SvcStatus.") + names[static_cast<int>(s)];
}

class StateGlobal {
public:
  // `procWindow` asks this window's controller to enter or leave full screen.
  StateGlobal(Corvidex& bind, std::function<void(int64_t windowId, bool fullscreen)> procWindow = {})
      : bind_(bind), procWindow_(std::move(procWindow)) {}

  int64_t windowId() const { return windowId_; }
  void setWindowId(int64_t id) { windowId_ = id; }
  bool isMinimized() const { return isMinimized_; }
  void setMinimized(bool v) { isMinimized_ = v; }

  // Change this through setFullscreen: a direct set would leave showTabBar and resizeEdgeSize at
  // their old values.
  Observable<bool> fullscreen{false};
  Observable<bool> isMaximized{false};
  Observable<bool> showTabBar{true};
  Observable<double> resizeEdgeSize{5};
  Observable<double> windowBorderWidth{0};
  Observable<SvcStatus> svcStatus{SvcStatus::notReady};
  Observable<int> videoConnCount{0};
  Observable<bool> isFocused{false};
  Observable<bool> isPortrait{false};
  Observable<std::string> updateUrl{std::string()};
  Observable<std::map<std::string, bool>> relativeMouseModeState{std::map<std::string, bool>{}};

  double tabBarHeight() const { return fullscreen() ? 0 : 28; }
  void setMaximized(bool v);
  void setFullscreen(bool v, bool procWnd = true);
  void refreshResizeEdgeSize();

  std::string getInputSource(bool force = false);
  QCoro::Task<> setInputSource(Uuid sessionId, std::string value);
  // Goes through the cache, so the first call may query the core.
  bool isInputSourceFrond() { return getInputSource() == "Input source 2"; }

  // Leaves an empty entry for the peer, which reads the same as no entry.
  void resetLastResolutionGroupValues(const std::string& peerId) { lastResolution_[peerId].clear(); }
  void setLastResolutionGroupValue(const std::string& peerId, int display, std::optional<std::string> value) {
    lastResolution_[peerId][display] = std::move(value);
  }
  std::optional<std::string> getLastResolutionGroupValue(const std::string& peerId, int display) const;

private:
  Corvidex& bind_;
  std::function<void(int64_t, bool)> procWindow_;
  int64_t windowId_ = -1;
  bool isMinimized_ = false;
  // Empty until the first getInputSource, which is how that method knows it has to ask the core.
  std::optional<std::string> inputSource_;
  std::map<std::string, std::map<int, std::optional<std::string>>> lastResolution_;
};

}  // namespace zr

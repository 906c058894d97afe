/*
 * Keeps the window's observable values consistent when full screen or maximised changes, and
 * caches what the core reports as input source. Both setters end in refreshResizeEdgeSize, which
 * derives the edge from the two flags, so a flag must be set before it runs.
 */
#include "foundation/state/state_global.h"

#include "bridge/corvidex.h"

#include <QDebug>
#include <QLoggingCategory>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcState, "zr.state")
}  // namespace

void StateGlobal::setMaximized(bool v) {
  if (fullscreen()) return;
  if (isMaximized() != v) {
    isMaximized.set(v);
    refreshResizeEdgeSize();
  }
  windowBorderWidth.set(0);
}

void StateGlobal::setFullscreen(bool v, bool procWnd) {
  if (fullscreen() == v) return;
  fullscreen.set(v);
  showTabBar.set(!v);
  refreshResizeEdgeSize();
  qCDebug(lcState).noquote() << "fullscreen: " + QString(v ? "true" : "false") +
                                    ", resizeEdgeSize: " + QString::number(resizeEdgeSize());
  windowBorderWidth.set(0);
  if (procWnd && procWindow_) procWindow_(windowId_, v);
}

void StateGlobal::refreshResizeEdgeSize() { resizeEdgeSize.set(fullscreen() || isMaximized() ? 0 : 5); }

std::string StateGlobal::getInputSource(bool force) {
  if (force || !inputSource_) inputSource_ = bind_.mainGetInputSource();
  return *inputSource_;
}

QCoro::Task<> StateGlobal::setInputSource(Uuid sessionId, std::string value) {
  // The cache is refilled from the core, not from value, so it holds what the core reports after
  // the change.
  co_await bind_.mainSetInputSource(sessionId, value);
  inputSource_ = bind_.mainGetInputSource();
}

// An unknown peer, an unknown display and a stored empty optional all give nullopt.
std::optional<std::string> StateGlobal::getLastResolutionGroupValue(const std::string& peerId, int display) const {
  auto p = lastResolution_.find(peerId);
  if (p == lastResolution_.end()) return std::nullopt;
  auto d = p->second.find(display);
  return d == p->second.end() ? std::nullopt : d->second;
}

}  // namespace zr

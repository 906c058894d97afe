/*
 * Keeps the tab records of one window, decides which tab is selected, and brings the tab list and
 * page area in line with that choice. A selection takes effect in the records at once, while the
 * page switch and the scroll follow 100 ms later through a clock that ends with the controller.
 * Adding and removing both end in the same jump, so the changed signal, the deferred switch and
 * the selection callback keep one order. Pages are given up by deferred deletion.
 */
#include "dialogs/tabs/desktop_tab_controller.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/window_frames.h"

#include <QEasingCurve>
#include <QScrollBar>
#include <QStackedWidget>

#include <algorithm>
#include <cmath>

namespace zr {

Q_LOGGING_CATEGORY(lcTabs, "zr.tabs")

namespace {
constexpr auto kPageSwitchDelay = std::chrono::milliseconds(100);
constexpr auto kScrollToTabTime = std::chrono::milliseconds(300);
constexpr auto kAnimationStep = std::chrono::milliseconds(16);

// The segment starts at (0, 0) by Qt's rule, so only the two control points and the end point are
// given.
QEasingCurve easeCurve() {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  return c;
}
}  // namespace

void TabScrollController::scrollToItem(int index) {
  if (!bar_ || itemCount <= 0) return;
  const double visible = bar_->pageStep();
  const double max = bar_->maximum();
  // The scroll range plus one page is the whole content width. With a page of 400, a maximum of
  // 200 and 6 tabs, each tab counts as 100 wide; tab 5 spans 500 to 600, so from offset 0 the
  // target is 600 - 400 = 200.
  const double itemWidth = (visible + max) / itemCount;
  const double left = index * itemWidth, right = left + itemWidth;
  const double offset = bar_->value();
  double target = offset;
  if (right > offset + visible)
    target = right - visible;
  else if (left < offset)
    target = left;
  else
    return;
  animateTo(std::clamp(target, 0.0, max), kScrollToTabTime);
}

void TabScrollController::animateTo(double offset, std::chrono::milliseconds duration) {
  if (!bar_) return;
  target_ = offset;
  const double from = bar_->value();
  const int64_t start = clock_.nowMs();
  // The ticker is the controller's and stops with it; the bar is read anew at each step.
  ticker_ = clock_.periodic(kAnimationStep, [this, from, offset, start, duration] {
    if (!bar_) return ticker_.cancel();
    // Progress follows the clock and not the number of ticks, so late ticks do not lengthen the
    // animation. Capping it at 1 makes the last step land on the target.
    const double t = std::min(1.0, double(clock_.nowMs() - start) / double(duration.count()));
    bar_->setValue(static_cast<int>(std::lround(from + (offset - from) * easeCurve().valueForProgress(t))));
    if (t >= 1.0) ticker_.cancel();
  });
}

// The index is recorded even when the view has no such page yet; the view itself is touched only
// for a valid one.
void TabPageController::jumpToPage(int index) {
  page_ = index;
  if (view_ && index >= 0 && index < view_->count()) view_->setCurrentIndex(index);
}

DesktopTabController::DesktopTabController(WindowScope& scope, DesktopTabType type)
    : tabType(type), scope_(scope), scroll_(scope.clock()), flows_(scope, "tab controller") {}

DesktopTabController::~DesktopTabController() {
  for (auto& t : state_.tabs) dropPage(t);
}

// Deferred deletion lets a page finish the event it is handling, such as a click that closes its
// own tab.
void DesktopTabController::dropPage(TabInfo& tab) {
  if (tab.page) tab.page->deleteLater();
  tab.page = nullptr;
}

bool DesktopTabController::limitedToOneDirection() const {
  auto ffi = scope_.locator().tryFind<PlatformFFI>();
  if (!ffi || !ffi->hasBind()) return false;
  return ffi->bind().isIncomingOnly() || ffi->bind().isOutgoingOnly();
}

int DesktopTabController::indexOf(const std::string& key) const {
  for (size_t i = 0; i < state_.tabs.size(); ++i)
    if (state_.tabs[i].key == key) return static_cast<int>(i);
  return -1;
}

// A known key adds no record: the existing tab is selected instead. Either way the jump asks for
// no selection callback, though a build limited to one direction still gets it.
void DesktopTabController::add(TabInfo tab) {
  int target = indexOf(tab.key);
  if (target < 0) {
    if (!tab.page) tab.page = new QWidget;
    state_.tabs.push_back(std::move(tab));
    emit changed();
    scroll_.itemCount = length();
    target = length() - 1;
  } else if (tab.page && tab.page != state_.tabs[target].page) {
    // The existing tab keeps its page; the offered one is not needed.
    tab.page->deleteLater();
  }
  try {
    // An exception from a listener is logged and goes no further, so the tab stays added.
    jumpTo(target, false);
  } catch (const std::exception& e) {
    qCDebug(lcTabs).noquote() << "Failed to jumpTo: " + QString::fromUtf8(e.what());
  }
}

void DesktopTabController::showPageLater(int index) {
  // Earlier posts are not cancelled. They run in turn, so after several quick selections the last
  // one decides the page.
  flows_->clock().post(kPageSwitchDelay, [this, index] {
    if (pages_.isAttached()) pages_.jumpToPage(index);
    scroll_.itemCount = length();
    if (scroll_.isAttached() && index < scroll_.itemCount) scroll_.scrollToItem(index);
  });
}

// An index past the end is accepted and stored, but it runs no callback; only a negative one is
// refused.
bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  state_.selected = index;
  showPageLater(index);
  emit changed();
  if ((callOnSelected || limitedToOneDirection()) && index < length() && onSelected) onSelected(state_.tabs[index].key);
  return true;
}

bool DesktopTabController::jumpToByKey(const std::string& key) {
  const int index = indexOf(key);
  if (index < 0) return false;
  return jumpTo(index, true);
}

bool DesktopTabController::jumpToByKeyAndDisplay(const std::string& key, int display, bool isCamera) {
  for (int i = 0; i < length(); ++i) {
    const TabInfo& t = state_.tabs[i];
    if (t.key != key) continue;
    auto* page = dynamic_cast<SessionTabPage*>(t.page.data());
    if (!page || page->isCameraPage() != isCamera) continue;
    if (page->currentDisplay() == display) return jumpTo(i, true);
  }
  return false;
}

void DesktopTabController::remove(int index) {
  if (index < 0 || index >= length()) return;
  // Copied before the erase, because the removal callback still needs the key.
  const std::string key = state_.tabs[index].key;
  const int s = state_.selected;
  int t;
  // The new selection is worked out from the old indices. With four tabs and index 2 selected,
  // closing index 3 gives 1, closing index 1 gives 1 (the same tab, moved left), and closing index
  // 2 gives 0.
  if (index == length() - 1)
    t = std::max(0, s - 1);
  else if (index < s)
    t = std::max(0, s - 1);
  else
    t = 0;
  dropPage(state_.tabs[index]);
  state_.tabs.erase(state_.tabs.begin() + index);
  scroll_.itemCount = length();
  // Selects after the erase, so the index fits the shortened list and the selection callback runs
  // before the removal one. On an emptied list index 0 has no tab, so no selection callback runs.
  jumpTo(t);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<std::string>& key) {
  if (!key) {
    if (state_.selected < length()) remove(state_.selected);
    return;
  }
  const int index = indexOf(*key);
  if (index >= 0) remove(index);
}

// Runs neither callback and leaves the selected index as it was, so it may point past the empty
// list until the next jump.
void DesktopTabController::clear() {
  for (auto& t : state_.tabs) dropPage(t);
  state_.tabs.clear();
  emit changed();
}

QWidget* DesktopTabController::widget(const std::string& key) const {
  const int index = indexOf(key);
  return index < 0 ? nullptr : state_.tabs[index].page.data();
}

QString tablabelGetter(WindowScope& scope, const std::string& peerId) {
  std::string alias;
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (ffi && ffi->hasBind()) alias = ffi->bind().mainGetPeerOptionSync(peerId, "alias");
  return getDesktopTabLabel(scope, peerId, alias);
}

}  // namespace zr

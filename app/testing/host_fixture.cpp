#include "testing/host_fixture.h"

#include "foundation/ffi/platform_ffi.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "testing/top_level.h"
#include "foundation/window/desktop_multi_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace zr::testing {

HostWindows::HostWindows() = default;
// Also when a fixture's own TearDown failed before it reached this one (a window that did not
// start in time has no services to ask): windows left behind would reach into the next test.
HostWindows::~HostWindows() { closeWindows(); }

WindowServices HostWindows::services() {
  WindowServices s = defaultWindowServices();
  auto made = clocks;
  s.makeClock = [made]() -> std::unique_ptr<Clock> {
    auto c = std::make_unique<ManualClock>();
    made->push_back(c.get());
    return c;
  };
  return s;
}

std::vector<cvx::ScreenInfo> HostWindows::screens() {
  return {{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), 1}};
}

void HostWindows::SetUp() {
  windowsOpen_ = true;
  core.reset();
  beforeStart();
  auto& host = cvx::WindowHost::instance();
  host.reset();
  host.setScreenProvider([list = screens()] { return list; });
  WindowServices s = services();
  host.setModuleEntry([s](const std::vector<std::string>& args) { appMain(args, s); });
  main = appMain({}, s);
  ASSERT_TRUE(pumpUntil([&] { return main->rootWidget()->isVisible(); }));
}

void HostWindows::TearDown() { closeWindows(); }

void HostWindows::closeWindows() {
  if (!std::exchange(windowsOpen_, false)) return;
  // Deleting one window may take others with it.
  deleteTopLevelWidgets();
  clocks->clear();
  flushDeletes();
  cvx::WindowHost::instance().reset();
}

void HostWindows::advanceAll(std::chrono::milliseconds by) {
  // A clock's timers may open a window, whose clock joins the list.
  const std::vector<ManualClock*> now = *clocks;
  for (auto* c : now) c->advance(by);
}

WindowScope* HostWindows::scopeOf(int64_t id) {
  for (QObject* o : QCoreApplication::instance()->children())
    if (auto* s = qobject_cast<WindowScope*>(o); s && s->kWindowId == id) return s;
  return nullptr;
}

ManualClock& HostWindows::clockOf(int64_t id) { return dynamic_cast<ManualClock&>(scopeOf(id)->clock()); }

}  // namespace zr::testing

namespace zr::testing {

namespace {
QCoro::Task<bool> askTwice(WindowController c) {
  co_await c.isMaximized();
  co_return co_await c.isMaximized();
}
}  // namespace

void HostWindows::windowCallsLand(int64_t id) {
  WindowScope* s = scopeOf(id);
  ASSERT_NE(s, nullptr);
  runFlow(*s, askTwice(s->get<DesktopMultiWindow>().controller(id)));
}

void HostWindows::coreTurn() { testing::coreTurn(main->get<PlatformFFI>().bind()); }

namespace {
// Names the windows whose flows are still running when a wait for the end gives up.
bool busy() {
  for (QObject* o : QCoreApplication::instance()->children())
    if (auto* s = qobject_cast<WindowScope*>(o); s && s->guard()->liveFlows() != 0)
      ADD_FAILURE() << "window " << s->kWindowId.value_or(0) << " still runs " << s->guard()->liveFlows() << " flows";
  return false;
}
}  // namespace

bool HostWindows::idle(int limitMs) {
  auto quiet = [] {
    for (QObject* o : QCoreApplication::instance()->children())
      if (auto* s = qobject_cast<WindowScope*>(o); s && s->guard()->liveFlows() != 0) return false;
    return true;
  };
  QElapsedTimer t;
  t.start();
  for (;;) {
    const int left = std::max(1, limitMs - int(t.elapsed()));
    if (!pumpUntil(quiet, left)) return busy();
    coreTurn();
    if (quiet()) return true;
    if (t.elapsed() > limitMs) return busy();
  }
}

}  // namespace zr::testing

#pragma once
// The running product's windows in one test process: the main window over the
// real window host and core stand-in, session windows opened as the product
// opens them, each on a manual clock.

#include "foundation/core/window_scope.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"
#include "session/remote_session.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "testing/top_level.h"

#include <corvidex/window_host.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <vector>

namespace zr::testing {

class SessionWindowsTest : public ::testing::Test {
protected:
  CoreLibrary core;
  WindowScope* main = nullptr;

  // What every window of the test is built with.
  virtual WindowServices services() {
    WindowServices s = defaultWindowServices();
    s.makeClock = [] { return std::make_unique<ManualClock>(); };
    installSessionServices(s);
    return s;
  }
  virtual std::vector<cvx::ScreenInfo> screens() { return {{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), 1}}; }

  void SetUp() override {
    core.reset();
    auto& host = cvx::WindowHost::instance();
    host.reset();
    host.setScreenProvider([list = screens()] { return list; });
    WindowServices s = services();
    host.setModuleEntry([s](const std::vector<std::string>& args) { appMain(args, s); });
    main = appMain({}, s);
    ASSERT_TRUE(pumpUntil([&] { return main->rootWidget()->isVisible(); }));
  }
  void TearDown() override {
    deleteTopLevelWidgets();
    cvx::WindowHost::instance().reset();
  }

  WindowScope* scopeOf(int64_t id) {
    for (QObject* o : qApp->children())
      if (auto* s = qobject_cast<WindowScope*>(o); s && s->kWindowId == id) return s;
    return nullptr;
  }
  ManualClock& clockOf(int64_t id) { return dynamic_cast<ManualClock&>(scopeOf(id)->clock()); }
};

}  // namespace zr::testing

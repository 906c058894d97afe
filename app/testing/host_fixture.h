#pragma once
// The running product's windows in one test process: the main window started
// through the real start-up over the real window host and core stand-in, every
// window on a manual clock of its own.

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"
#include "foundation/services/window_services.h"

#include <corvidex/window_host.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace zr::testing {

class HostWindows : public ::testing::Test {
protected:
  HostWindows();
  ~HostWindows() override;

  CoreLibrary core;
  WindowScope* main = nullptr;
  // Every window's clock, in the order the windows were made.
  std::shared_ptr<std::vector<ManualClock*>> clocks = std::make_shared<std::vector<ManualClock*>>();

  // What every window of the test is built with: by default the product's own
  // services, each window on a manual clock that `clocks` records.
  virtual WindowServices services();
  virtual std::vector<cvx::ScreenInfo> screens();
  // Runs after the core's reset, before the main window starts.
  virtual void beforeStart() {}

  void SetUp() override;
  void TearDown() override;

  // Moves every window's clock by the same time.
  void advanceAll(std::chrono::milliseconds by);
  WindowScope* scopeOf(int64_t id);
  ManualClock& clockOf(int64_t id);
  // Asks window `id` twice about itself through its own window calls. Calls and their
  // answers go through the loop in order, so what a flow of the window did on the
  // answer to a call it made before the first question is done by the second answer.
  void windowCallsLand(int64_t id);
  // Until the core's thread has answered a call of the main window made now (see coreTurn).
  void coreTurn();
  // Until no window has a flow left and the core and the loop have answered after
  // the last one ended: window calls in flight keep their callers' flows alive.
  bool idle(int limitMs = kWaitLimitMs);

private:
  // Deletes the windows and resets the window host, once.
  void closeWindows();
  bool windowsOpen_ = false;
};

}  // namespace zr::testing

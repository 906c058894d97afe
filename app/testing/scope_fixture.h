#pragma once
// A window's scope on a manual clock over the real stand-in core: the base of the
// fixtures that run a window's models against the core.

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"

#include <cstdint>
#include <memory>
#include <string>

class QWidget;

namespace zr {
class PlatformFFI;
}

namespace zr::testing {

// A shown top-level widget of `size` that holds the window's content as start-up
// does (one refresh wrapper named `name`) and that the window finds its scope by.
QWidget* showRoot(WindowScope& scope, const char* name, int width, int height);

class CoreScope {
public:
  // How the window reaches the core.
  enum class Loader {
    none,    // no loader: nothing of the window reaches the core
    bridge,  // a loader over the library this fixture opened
  };
  explicit CoreScope(int64_t windowId = 0, Loader loader = Loader::bridge);
  virtual ~CoreScope();
  CoreScope(const CoreScope&) = delete;
  CoreScope& operator=(const CoreScope&) = delete;

  CoreLibrary core;
  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;

  PlatformFFI& platform();
  Corvidex& bind();
  // A loader that opens the core by its own start-up, global event stream included.
  void initLoader(const std::string& appType);
  // Hands the loaded core's frame export to the window, as start-up does.
  void adoptFrameExport();
  // Until the core's thread has answered a call made now (see coreTurn).
  void coreTurn();
  // Until the window has no flow left and the core (or, without one, the loop) has
  // answered after the last one ended: all the window started has run to its end.
  bool idle(int limitMs = kWaitLimitMs);
  // Until every flow still running waits, and a turn of the core and of the loop
  // moved none of them: what is left waits on the window's clock (or on something
  // from outside the core and the loop).
  bool rest(int limitMs = kWaitLimitMs);
  // Closes the window, lets its deferred deletions run and lets the scope go.
  void closeScope();
};

}  // namespace zr::testing

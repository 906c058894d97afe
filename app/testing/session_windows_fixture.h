#pragma once
// The running product's windows with their session screens: session windows
// open as the product opens them, each on a manual clock.

#include "testing/host_fixture.h"
#include "session/remote_session.h"

namespace zr::testing {

class SessionWindowsTest : public HostWindows {
protected:
  WindowServices services() override;
  // The screens and calls of every window: remote-desktop and camera windows show the session page.
  virtual void registerWindows(WindowRegistry& registry);
};

}  // namespace zr::testing

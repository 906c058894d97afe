/*
 * Extends the host windows' services with the session layer and the server model, and leaves
 * window registration to an overridable method.
 */
#include "testing/session_windows_fixture.h"

#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/startup/default_services.h"
#include "testing/server_model_fixture.h"

namespace zr::testing {

WindowServices SessionWindowsTest::services() {
  WindowServices s = HostWindows::services();
  installSessionServices(s);
  // Wraps the factory set at this moment; assigning makeGlobalSession afterwards would lose the
  // wrapper.
  withServerModel(s);
  // Captures the fixture, which must outlive the services; the virtual call reaches a subclass's
  // override.
  s.registerWindows = [this](WindowRegistry& registry) { registerWindows(registry); };
  return s;
}

void SessionWindowsTest::registerWindows(WindowRegistry& registry) {
  registerMainWindowCalls(registry);
  registerLeastSessionCalls(registry, kSessionWindowKinds);
  registerSessionPageScreens(registry, {WindowType::RemoteDesktop, WindowType::ViewCamera});
  registerSessionCalls(registry, {WindowType::RemoteDesktop, WindowType::ViewCamera});
}

}  // namespace zr::testing

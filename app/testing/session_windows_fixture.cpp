#include "testing/session_windows_fixture.h"

namespace zr::testing {

WindowServices SessionWindowsTest::services() {
  WindowServices s = HostWindows::services();
  installSessionServices(s);
  return s;
}

}  // namespace zr::testing

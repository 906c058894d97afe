#include "elevation.h"

namespace zr::launcher::posix {

// Test builds only: lets the rest of the flow run on a machine where tests run as root.
bool processIsElevated() { return false; }

}  // namespace zr::launcher::posix

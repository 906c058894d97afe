#include "win_system.h"

namespace zr::launcher::win32 {

// Test builds only, for a machine whose token always reads as elevated.
bool processIsElevated() { return false; }

}  // namespace zr::launcher::win32

/*
 * Counts the launcher as elevated when its effective user is root.
 */
#include <unistd.h>

#include "elevation.h"

namespace zr::launcher::posix {

bool processIsElevated() { return ::geteuid() == 0; }

}  // namespace zr::launcher::posix

#pragma once

namespace zr::launcher::posix {

// Whether the launcher runs with administrator rights. A test build links a replacement.
bool processIsElevated();

}  // namespace zr::launcher::posix

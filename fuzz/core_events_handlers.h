#pragma once
#include "foundation/ffi/event_routes.h"

namespace zr_fuzz {

// A handler that counts its calls in `*calls` and never suspends. Its coroutine body sits in a file
// of its own, outside coverage.
zr::EventHandler countingHandler(int* calls);

}  // namespace zr_fuzz

#pragma once
// The composition root's least services, and the openers over the multi-window manager.

#include "foundation/services/window_services.h"

namespace zr {

// The openers that deep links and connection arguments use, over the window's multi-window manager.
void registerSessionOpeners(WindowScope& scope);

// The least implementation of every service: roles start, and nothing more happens.
WindowServices defaultWindowServices();

}  // namespace zr

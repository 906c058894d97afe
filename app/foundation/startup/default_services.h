#pragma once
// The composition root's least services, and the openers over the multi-window manager.

#include "foundation/services/window_services.h"

namespace zr {

// The openers that deep links and connection arguments use, over the window's multi-window manager.
void registerSessionOpeners(WindowScope& scope);

// The least answers of a session window, for the kinds given: the peers it was asked to open
// ("new_..." of its kind) stand for its tabs ("active_session", "get_remote_list"); "rebuild".
void registerLeastSessionCalls(WindowRegistry& registry, std::initializer_list<WindowType> kinds);

// The least implementation of every service: roles start, and nothing more happens. A session
// window shows an empty screen, the main window answers its own calls, session windows the least.
WindowServices defaultWindowServices();

}  // namespace zr

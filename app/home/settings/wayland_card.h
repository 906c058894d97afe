#pragma once
// The General tab's "Wayland" card: shown while the core keeps a screen-cast restore
// token, with a button that clears the stored screen selection.

class QWidget;

namespace zr {

class WindowScope;

inline constexpr const char* kWaylandRestoreTokenKey = "wayland-restore-token";

// Empty until the core has answered; hidden while it keeps no token.
QWidget* waylandCard(WindowScope& scope);

}  // namespace zr

#pragma once
// Consent before the toolbar types on a peer whose desktop is a Wayland session:
// asked once per connection unless remembered for the peer. The connections
// that consented live in a window-wide set; the remembered choice is the peer
// option "allow-wayland-keyboard".

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace zr {

class FFI;
class WindowScope;

inline constexpr const char* kAllowWaylandKeyboardOption = "allow-wayland-keyboard";
// The page behind "Why this happens", a local option; without one the dialog offers no link, since no
// address is known that would open.
inline constexpr const char* kWaylandKeyboardHelpUrlOption = "wayland-keyboard-help-url";

// The window's set of connection ids (a session's id as text) that consented.
struct WaylandKeyboardConsentState {
  std::set<std::string> suppressed;
  static WaylandKeyboardConsentState& of(WindowScope& scope);
};

bool shouldShowWaylandKeyboardPrompt(WindowScope& scope, const std::string& connectionId, bool isWaylandPeer,
                                     bool allowWaylandKeyboardRemembered);
bool isWaylandKeyboardPromptSuppressedForConnection(WindowScope& scope, const std::string& connectionId);
void setWaylandKeyboardPromptSuppressedForConnection(WindowScope& scope, const std::string& connectionId);
void clearWaylandKeyboardPromptSuppressedForConnection(WindowScope& scope, const std::string& connectionId);

// Returns at once; the dialog runs as a flow of the session. `onEnable` runs on consent.
void showWaylandKeyboardInputWarningDialog(std::string id, std::string connectionId, std::shared_ptr<FFI> ffi,
                                           std::function<QCoro::Task<>()> onEnable);
// Whether the help page opened.
QCoro::Task<bool> openWaylandKeyboardIssueUrl(WindowScope& scope);

}  // namespace zr

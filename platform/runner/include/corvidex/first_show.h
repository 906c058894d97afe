#pragma once
// A debug line ("cvx.startup") when the process's first window has been shown and painted,
// with the time since the process started: how long a start takes before the user sees a window.

namespace cvx {

// Watches for the first exposed window of this application; call once the application exists.
void markFirstShow();

}  // namespace cvx

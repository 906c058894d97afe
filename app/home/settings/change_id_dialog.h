#pragma once
// The change-ID dialog: the new ID checked against three rules while it is typed and
// on submit, then the change asked of the core and its status polled every 100 ms,
// at most `kChangeIdTimeout`, for as long as the dialog is open.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <vector>

namespace zr {

class WindowScope;

inline constexpr std::chrono::milliseconds kChangeIdPoll{100};
inline constexpr std::chrono::seconds kChangeIdTimeout{60};

// Shows the dialog in the window's dialog manager; ends when it closes.
QCoro::Task<> changeIdDialog(WindowScope& scope);

}  // namespace zr

#pragma once
// The connection manager's guard against clicks that a remote controller injects:
// a button of the window acts only when no connection's last click came within
// 120 ms before the local one.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace zr {

class FFI;
class Scope;

inline constexpr int64_t kClickGuardMs = 120;
// Answers that come later than this drop the click: a late check proves nothing.
inline constexpr std::chrono::milliseconds kClickCheckLimit{1000};

// "allow-remote-cm-modification" as a boolean, read afresh.
bool allowRemoteCMModification(FFI& ffi);

// Runs `callback` later when the click counts, never when it does not. `ids` are the
// connections whose controllers could have injected it: every connection the window holds.
void checkClickTime(FFI& ffi, std::vector<int64_t> ids, std::function<void()> callback);
// The same as a flow of `flows` (a scope of the session or one inside it): its closing
// drops the click with the check.
void checkClickTime(FFI& ffi, Scope& flows, std::vector<int64_t> ids, std::function<void()> callback);

// The check itself: whether a click made at `clickMs` counts.
QCoro::Task<bool> clickCounts(FFI& ffi, std::vector<int64_t> ids, int64_t clickMs);

}  // namespace zr

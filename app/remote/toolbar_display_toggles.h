#pragma once
// The Display menu's switches: the display toggles, the privacy-mode entries
// from the implementations the peer reports, and the virtual-display items for
// a peer with a virtual display driver.

#include "remote/toolbar_buttons.h"
#include "remote/toolbar_entries.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class FFI;
class WindowScope;

// The display toggles; binds the display toggles group before it returns.
QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(std::string id, std::shared_ptr<FFI> ffi);

// The privacy-mode entries for the privacy state `privacyModeState` (the implementation in use, empty
// while off); nothing is bound. One entry shows as a check item, two or more under a nested menu.
std::vector<TToggleMenu> toolbarPrivacyMode(const std::string& privacyModeState, const std::string& id,
                                            const std::shared_ptr<FFI>& ffi);

// The items of the virtual-display nested menu; `clickCallBack` runs after each change an item sends.
std::vector<toolbar::MenuItem> getVirtualDisplayMenuChildren(const std::shared_ptr<FFI>& ffi, const std::string& id,
                                                             std::function<void()> clickCallBack = {});

// When privacy mode was last switched from the toolbar, window-wide. Until the first switch it reads one
// hour before it was first read, so an image that becomes ready dismisses the session's dialogs.
struct PrivacyModeToggleTime {
  std::optional<int64_t> stampMs;
  static PrivacyModeToggleTime& of(WindowScope& scope);
  int64_t read(WindowScope& scope);
  void record(WindowScope& scope);
};
inline constexpr int64_t kPrivacyModeToggleWindowMs = 3000;
// Whether a privacy-mode switch happened less than 3000 ms ago, so dialogs stay as the image comes back.
bool withinPrivacyModeToggleWindow(WindowScope& scope);

}  // namespace zr

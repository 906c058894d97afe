#pragma once
// The chord shown next to an action, from the stored configuration; the
// settings page and the toolbar's control menu use it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zr {

class WindowScope;

class ShortcutDisplay {
public:
  explicit ShortcutDisplay(WindowScope& scope) : scope_(scope) {}
  static ShortcutDisplay& of(WindowScope& scope);

  // With `requireEnabled`, none unless shortcuts are on and not passed through.
  std::optional<std::string> formatFor(const std::string& actionId, bool requireEnabled = true);

private:
  WindowScope& scope_;
  std::string cachedText_;
  std::optional<nlohmann::ordered_json> cached_;
};

}  // namespace zr

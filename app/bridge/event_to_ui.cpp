/*
 * Hashes and prints an event by visiting the variant it holds. Both visitors test for three
 * alternatives and treat what remains as the cursor, so a further alternative needs its own branch
 * before the else.
 */
#include "bridge/event_to_ui.h"

#include <functional>

namespace zr {

namespace {
// The shifted old seed makes the result depend on order, so swapping hotx and hoty normally
// changes the hash. The constant keeps a zero hash from leaving a zero seed at zero.
void combine(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Hashes the contents, not the address, so equal bytes give equal hashes; an empty list gives 0.
size_t hashBytes(const cvx::ByteList& b) {
  size_t seed = 0;
  for (size_t i = 0; i < b.size(); ++i) combine(seed, std::hash<uint8_t>{}(b.data()[i]));
  return seed;
}

std::string bytesText(const cvx::ByteList& b) { return cvx::Value(b).toString(); }
}  // namespace

size_t EventToUI::hash() const {
  // Starting from the alternative's index sets apart events with equal fields, such as an event
  // and a cursor.
  size_t seed = std::hash<size_t>{}(v_.index());
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EventToUI_Event>) {
          combine(seed, std::hash<std::string>{}(e.field0));
        } else if constexpr (std::is_same_v<T, EventToUI_Rgba>) {
          combine(seed, std::hash<int64_t>{}(e.field0));
        } else if constexpr (std::is_same_v<T, EventToUI_Texture>) {
          combine(seed, std::hash<int64_t>{}(e.field0));
          combine(seed, std::hash<bool>{}(e.field1));
        } else {
          combine(seed, std::hash<std::string>{}(e.id));
          for (int64_t v : {e.hotx, e.hoty, e.width, e.height}) combine(seed, std::hash<int64_t>{}(v));
          combine(seed, hashBytes(e.colors));
        }
      },
      v_);
  return seed;
}

// Strings go in unquoted and the flag as a word: a texture with 3 and true gives
// "EventToUI.texture(field0: 3, field1: true)".
std::string EventToUI::toString() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EventToUI_Event>) {
          return "EventToUI.event(field0: " + e.field0 + ")";
        } else if constexpr (std::is_same_v<T, EventToUI_Rgba>) {
          return "EventToUI.rgba(field0: " + std::to_string(e.field0) + ")";
        } else if constexpr (std::is_same_v<T, EventToUI_Texture>) {
          return "EventToUI.texture(field0: " + std::to_string(e.field0) +
                 ", field1: " + (e.field1 ? "true" : "false") + ")";
        } else {
          return "EventToUI.cursor(id: " + e.id + ", hotx: " + std::to_string(e.hotx) +
                 ", hoty: " + std::to_string(e.hoty) + ", width: " + std::to_string(e.width) +
                 ", height: " + std::to_string(e.height) + ", colors: " + bytesText(e.colors) + ")";
        }
      },
      v_);
}

}  // namespace zr

// The one parse of outside JSON (core events, window-call arguments, service replies, stored
// options, pasted configurations): within its limits it reads exactly what the ordered parse
// reads, and it refuses the rest without fault.
#include <cstdlib>

#include "bridge/outside_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json mine;
  bool ok = true;
  try {
    mine = zr::parseOutsideJson(text, 1u << 20, 64);
  } catch (const zr::OutsideJsonError&) {
    ok = false;
  }
  if (!ok) return 0;
  // Accepted texts are shallow, so the library's own parse is safe to compare with.
  const auto theirs = nlohmann::ordered_json::parse(text, nullptr, false);
  if (theirs.is_discarded() || theirs != mine) std::abort();
  (void)mine.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  try {
    (void)zr::integerArgument<int>(mine, "x");
  } catch (const zr::BadArgument&) {}
  return 0;
}

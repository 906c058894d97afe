#pragma once
// An event object from a fuzzer's bytes after its first (the harness's own mode byte): the bytes
// through the outside parse; anything but an object goes under "v" of an empty one. `allText`
// turns every value that is not a text into its JSON text, as the core sends its fields.

#include "bridge/outside_json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace zr::fuzzing {

inline nlohmann::ordered_json fuzzedEvent(const std::uint8_t* data, std::size_t size, bool allText) {
  using OJson = nlohmann::ordered_json;
  OJson evt = parseOutsideJsonOrDiscard(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!evt.is_object()) {
    OJson wrapped = OJson::object();
    if (!evt.is_discarded()) wrapped["v"] = std::move(evt);
    evt = std::move(wrapped);
  }
  if (allText) {
    for (auto& [key, value] : evt.items())
      if (!value.is_string()) value = value.dump();
  }
  return evt;
}

}  // namespace zr::fuzzing

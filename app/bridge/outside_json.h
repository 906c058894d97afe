#pragma once
// The one parse of JSON texts that come from outside the module: core events, window-call
// arguments, service replies, stored options, pasted configurations.
//
// - A depth limit well above any real format: nothing that walks the result recurses without bound.
// - A size limit that the caller picks to fit the text's real format.
// - Linear time in the number of keys: objects are built in order without the ordered object's
//   search per insert (a later duplicate key replaces the earlier value in its place, as the plain
//   parse does).

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zr {

inline constexpr int kOutsideJsonDepth = 256;

// Sizes that fit the formats: an option or a window-call argument is small; a core event can
// carry a whole folder listing or peer list.
inline constexpr std::size_t kSmallJsonBytes = 1u << 20;   // 1 MiB
inline constexpr std::size_t kLargeJsonBytes = 64u << 20;  // 64 MiB

// What the parse refuses: malformed text, too deep or too large. what() never holds the text.
class OutsideJsonError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

nlohmann::ordered_json parseOutsideJson(std::string_view text, std::size_t maxBytes = kSmallJsonBytes,
                                        int maxDepth = kOutsideJsonDepth);

// The same, but a discarded value (is_discarded()) instead of an exception.
nlohmann::ordered_json parseOutsideJsonOrDiscard(std::string_view text, std::size_t maxBytes = kSmallJsonBytes,
                                                 int maxDepth = kOutsideJsonDepth);

// An event of the core, global or of a session: a JSON object within the outside limits; throws
// OutsideJsonError for anything else.
nlohmann::ordered_json parseCoreEvent(std::string_view text);
// The name an event is routed by; empty when it has none or it is not a text.
std::string coreEventName(const nlohmann::ordered_json& event);

// A number in an argument from outside that does not fit the integer it must become.
class BadArgument : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// An integer argument of type T: a JSON integer in T's range, or a real with no fraction that fits
// (some senders write 3.0). Anything else, a number out of range included, is a bad argument: the
// plain conversion would be undefined for it.
template <typename T>
T integerArgument(const nlohmann::ordered_json& v, const char* name) {
  static_assert(std::is_integral_v<T>);
  using L = std::numeric_limits<T>;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(L::max())) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if ((!L::is_signed && i >= 0 && static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(L::max())) ||
        (L::is_signed && i >= static_cast<std::int64_t>(L::min()) && i <= static_cast<std::int64_t>(L::max())))
      return static_cast<T>(i);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 and beyond do not fit an int64: compare against bounds that are exact as doubles.
    const double lo = static_cast<double>(L::min()), hi = std::ldexp(1.0, L::digits);
    if (std::isfinite(d) && d == std::trunc(d) && d >= lo && d < hi) return static_cast<T>(d);
  }
  throw BadArgument(std::string("bad argument: ") + name);
}

// The same for a key of an object argument; a missing key is a bad argument too.
template <typename T>
T integerArgument(const nlohmann::ordered_json& object, const char* key, const char* name) {
  if (!object.is_object() || !object.contains(key)) throw BadArgument(std::string("bad argument: ") + name);
  return integerArgument<T>(object.at(key), name);
}

}  // namespace zr

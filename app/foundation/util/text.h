#pragma once
// Small text helpers for byte strings of formats and outside data, and the
// text a JSON value stands for where a format takes any value as a text.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// What the C locale counts as white space.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

// The text without the characters of `blanks` at either end; only blanks give "".
std::string trim(std::string_view text, std::string_view blanks = kWhiteSpace);

// Whether `part` stands anywhere in the text.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The pieces between the separators, empty ones left out.
std::vector<std::string> splitNonEmpty(std::string_view text, char separator);

// Each byte through std::tolower.
std::string toLower(std::string text);

// A text as it is, any other value as compact JSON.
std::string jsonText(const nlohmann::ordered_json& value);

// The member as jsonText shows it; "" when it is missing or null.
std::string textOf(const nlohmann::ordered_json& object, const char* key);

// The member when it is a text; none when it is missing or of another type.
std::optional<std::string> optText(const nlohmann::ordered_json& object, const char* key);

}  // namespace zr

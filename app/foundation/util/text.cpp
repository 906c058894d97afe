/*
 * Trims, splits and lowers byte strings and reads members of a JSON object as text. textOf turns a
 * number or list into its JSON text, while optText yields a value only for a real string.
 */
#include "foundation/util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace zr {

std::string trim(std::string_view text, std::string_view blanks) {
  const auto b = text.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  // In "  a b  " the first kept index is 2 and the last 4, so 4 - 2 + 1 = 3 characters stay.
  return std::string(text.substr(b, text.find_last_not_of(blanks) - b + 1));
}

std::vector<std::string> splitNonEmpty(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string toLower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so each byte goes in as unsigned
  // char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string jsonText(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string textOf(const nlohmann::ordered_json& object, const char* key) {
  // On a value that is not an object find gives end(), which leads to the empty text.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  return jsonText(*it);
}

std::optional<std::string> optText(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace zr

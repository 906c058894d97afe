/*
 * Checks digit strings and builds display texts from a support code or an HTTP status.
 */
#include "support_text.h"

namespace zr::launcher {

bool digits(std::string_view value, std::size_t n) {
  if (value.size() != n) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string displaySupportCode(std::string_view code) {
  // "12345678" becomes "1234-5678"; anything but 8 digits gives an empty string.
  if (!digits(code, 8)) return {};
  std::string shown(code.substr(0, 4));
  shown += '-';
  shown += code.substr(4);
  return shown;
}

std::string unavailableText(long status) {
  std::string out(text::kUnavailablePrefix);
  out += std::to_string(status);
  out += ").";
  return out;
}

}  // namespace zr::launcher

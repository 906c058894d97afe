// The log redaction of any outside text: it ends, in one pass over a text past its parse limit, and
// what it gives holds no value that travelled under a secret name. Every window call is logged
// through it, so it must never be the slow part or the crash.
#include <cstdlib>
#include <string>

#include "bridge/outside_json.h"
#include "foundation/core/redact.h"

namespace {

using Json = nlohmann::ordered_json;

// No text, number or structure is left under a secret name (null, booleans and "" say only
// whether there is one).
void noSecretLeft(const Json& v) {
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) {
      if (zr::isSecretName(k) && !(child.is_null() || child.is_boolean() || child == "" || child == zr::kRedacted))
        std::abort();
      noSecretLeft(child);
    }
  } else if (v.is_array()) {
    for (const auto& child : v) noSecretLeft(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = zr::redactText(text);
  (void)zr::redactArgs({"--password", text, text});
  const Json parsed = zr::parseOutsideJsonOrDiscard(text, zr::kRedactParseBytes);
  if (!parsed.is_discarded()) {
    noSecretLeft(zr::redactJson(parsed));
    // A JSON text within the limit is redacted as JSON: the result is JSON again, and safe.
    if (parsed.is_object() || parsed.is_array()) {
      const Json again = zr::parseOutsideJsonOrDiscard(out, zr::kLargeJsonBytes);
      if (again.is_discarded()) std::abort();
      noSecretLeft(again);
    }
  }
  (void)zr::redactValue(Json(text));
  return 0;
}

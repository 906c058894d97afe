#pragma once
// What a log line may show of data that came from outside (window-call
// arguments, core events, replies, links, process arguments). Secrets are found
// by the name they travel under and by what they look like, never by who sent
// them, so a new call or event that carries a password is covered as well.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

inline constexpr std::string_view kRedacted = "<redacted>";

// The largest JSON text the redaction parses; a larger one is redacted as plain text.
inline constexpr std::size_t kRedactParseBytes = 1u << 20;

// Names whose values are secrets: passwords, tokens, keys, one-time and
// two-factor codes, PINs ("password", "connToken", "access_token", "tfa_code",
// "route-key", ...). Numbers that only say what happened ("status_code") are not.
bool isSecretName(std::string_view name);

// A copy in which every value under a secret name is replaced (null, false/true
// and "" stay: they say whether there is one, not what it is), and every text is
// redacted as by redactText, which also covers JSON texts inside values.
nlohmann::ordered_json redactJson(const nlohmann::ordered_json& value);

// A free text: a JSON text is redacted as a value; a link keeps only its scheme
// (web addresses keep host and path too); "name=value" and "name": value pairs
// with secret names lose their values.
std::string redactText(std::string_view text);

// A value as a log line shows it: texts as they are (redacted), anything else as compact JSON.
std::string redactValue(const nlohmann::ordered_json& value);

// Process arguments and connection flags: also the item after a flag whose name
// is secret ("--password", "--switch_uuid").
std::string redactArgs(const std::vector<std::string>& args);

// What an exception may tell a log: a JSON parse error only where it stopped
// (its text quotes what it read), anything else redacted.
std::string exceptionText(const std::exception& e);

}  // namespace zr

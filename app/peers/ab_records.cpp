// The address books' records and the readers of their replies: no window and no client, so they
// can be fuzzed alone.
#include "peers/ab.h"

#include "peers/api_client.h"
#include "foundation/core/redact.h"
#include "foundation/util/text.h"

#include <QUrl>

#include <algorithm>

namespace zr {

namespace {

// A missing key and a key holding null both give nullptr, so the readers here treat them alike.
// The result points into `object` and must not outlive it.
const Json* present(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent or null gives an empty text, while any other type throws: a "guid" of 5 is an error and
// is not read as "5".
std::string textMember(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return {};
  if (!v->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return v->get<std::string>();
}

// Reading through int64_t lets colours above the signed 32-bit range pass: 4278190081 becomes
// 0xFF000001. The cast keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
uint32_t colorOf(const Json& v, const char* key) {
  if (!v.is_number_integer()) throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
  return static_cast<uint32_t>(v.get<int64_t>());
}

// A decoded body: the value, or the decoder's message when it is no JSON.
struct Decoded {
  std::string text;
  std::optional<Json> value;
  std::string decoderError;
};

// A parse failure is kept as text instead of thrown, and `value` then stays empty. The text is
// kept as well, so that callers can quote the body in their errors.
Decoded decode(std::string text) {
  Decoded d;
  d.text = std::move(text);
  try {
    d.value = parseJson(d.text);
  } catch (const std::exception& e) {
    d.decoderError = exceptionText(e);
  }
  return d;
}

}  // namespace

std::string abRecordText(const Json& record, const char* key) { return textMember(record, key); }

// Missing texts become empty and a missing rule keeps the default, but one member of the wrong
// type rejects the whole profile. "note" is read only for that check and its text is dropped.
AbProfile AbProfile::fromJson(const Json& o) {
  if (!o.is_object()) throw std::invalid_argument("the profile is not an object");
  AbProfile p;
  p.guid = textMember(o, "guid");
  p.name = textMember(o, "name");
  p.owner = textMember(o, "owner");
  (void)textMember(o, "note");
  // This uses find() and not present(), so an explicit null is copied as null.
  if (auto it = o.find("info"); it != o.end()) p.info = *it;
  if (const Json* rule = present(o, "rule")) {
    if (!rule->is_number_integer()) throw std::invalid_argument("\"rule\" is not an integer");
    p.rule = integerArgument<int>(*rule, "rule");
  }
  return p;
}

AbTag AbTag::fromJson(const Json& o) {
  if (!o.is_object()) throw std::invalid_argument("the tag is not an object");
  AbTag t;
  t.name = textMember(o, "name");
  if (const Json* c = present(o, "color")) t.color = colorOf(*c, "color");
  return t;
}

std::string toString(ForcePullAb force) {
  return force == ForcePullAb::listAndCurrent ? "ForcePullAb.listAndCurrent" : "ForcePullAb.current";
}

// The status only shapes the error text here: a 500 with a JSON object is returned when an object
// was asked for, so callers must check the status themselves.
Json replyJson(const HttpResponse& response, const std::string& text, bool list) {
  const Decoded d = decode(text);
  if (d.value && (list ? d.value->is_array() : d.value->is_object())) return *d.value;
  const char* wrongKind = list ? "the reply is not a JSON list" : "the reply is not a JSON object";
  throw AbRequestError(replyErrorText(response.statusCode, text, d.value ? wrongKind : d.decoderError),
                       response.statusCode);
}

std::optional<std::string> replyError(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* e = present(value, "error");
  if (!e) return std::nullopt;
  return jsonText(*e);
}

bool isNullReply(const std::string& text) { return text.empty() || toLower(trim(text)) == "null"; }

Json jsonDecodeRespMap(const HttpResponse& response) {
  const int status = response.statusCode;
  Json value = replyJson(response, decode_http_response(response), false);
  // The server's own words come before the status: a 500 with {"error":"broken"} gives "broken", a
  // 404 with {} gives "HTTP 404".
  if (auto error = replyError(value)) throw AbRequestError(*error, status);
  if (status != 200) throw AbRequestError("HTTP " + std::to_string(status), status);
  return value;
}

// An error object is no list, so it fails in replyJson and is quoted with its braces when it is
// short.
Json jsonDecodeRespList(const HttpResponse& response) {
  const int status = response.statusCode;
  Json value = replyJson(response, decode_http_response(response), true);
  if (status != 200) throw AbRequestError("HTTP " + std::to_string(status), status);
  return value;
}

// Gives nullopt on success and otherwise the text to show; the refusal is returned, where the two
// decoders above throw it.
std::optional<std::string> jsonDecodeActionResp(const HttpResponse& response) {
  const int status = response.statusCode;
  if (status == 200 && response.bodyBytes.isEmpty() && response.body.empty()) return std::nullopt;
  // Only an empty 200 is a success: a server that answers anything else did not do what was asked.
  const Decoded d = decode(decode_http_response(response));
  if (d.value) {
    if (auto error = replyError(*d.value); error && !error->empty()) return error;
  }
  // A 500 with "x" gives "HTTP 500, x" and a 200 with "{}" gives "{}".
  std::string text = status != 200 ? "HTTP " + std::to_string(status) : std::string();
  if (!d.text.empty()) text += (text.empty() ? "" : ", ") + d.text;
  if (text.empty()) text = "unknown error";
  return text;
}

// Percent-encoding leaves dots alone, so "." and ".." would come out unchanged and act as steps in
// the path; they are refused, as is an empty segment. "../x" is fine, since its slash becomes %2F.
std::string encodePathSegment(const std::string& segment) {
  if (segment.empty() || segment == "." || segment == "..")
    throw std::invalid_argument("the address book or peer id cannot be a path segment");
  return QUrl::toPercentEncoding(QString::fromStdString(segment)).toStdString();
}

std::string abErrorText(const std::exception& e) {
  return dynamic_cast<const AbRequestError*>(&e) ? std::string(e.what()) : exceptionText(e);
}

std::string tagColorsText(const TagColors& colors) {
  Json object = Json::object();
  for (const auto& [tag, color] : colors) object[tag] = color;
  return object.dump();
}

// One bad entry rejects the whole map, so a caller never gets half of the colours.
TagColors tagColorsFromText(const std::string& text) {
  const Json colors = parseJson(text);
  if (!colors.is_object()) throw std::invalid_argument("\"tag_colors\" is not an object");
  TagColors read;
  for (const auto& [tag, value] : colors.items()) {
    if (!value.is_number_integer()) throw std::invalid_argument("a tag colour is not an integer");
    read[tag] = static_cast<uint32_t>(value.get<int64_t>());
  }
  return read;
}

// All stored colours are handed over as already used, so the result depends on them as well as on
// the tag.
uint32_t derivedTagColor(const std::string& tag, const TagColors& stored) {
  std::vector<uint32_t> used;
  used.reserve(stored.size());
  for (const auto& [name, color] : stored) used.push_back(color);
  return str2color2(tag, used);
}

}  // namespace zr

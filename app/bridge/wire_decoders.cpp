/*
 * Turns loosely typed values into C++ types and throws when the kind or the shape does not fit.
 * applyReplyRules and syncResultPayload open the envelope around a result and raise a failure
 * reported in it as CoreCallError; the wire2api functions decode a bare payload. Decoders of
 * records are built from the scalar ones, so a bad field fails in the scalar decoder that reads
 * it. The functions share no state.
 */
#include "bridge/wire_decoders.h"

// GCC 12 at -O2 warns that a ByteList moved inside the value's variant "may be used
// uninitialized" when a decoder copies a value; both members have initializers, so
// this is the compiler's known false positive on std::variant, reproduced here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace zr {

namespace {
// Does not return, so a decoder can read the value straight after its kind check.
[[noreturn]] void wrongKind(const char* wanted, const cvx::Value& v) {
  throw DecodeError(std::string("expected ") + wanted + ", got " + cvx::Value::kindName(v.kind()) + " " + v.toString());
}

// Makes a list that is too short a DecodeError instead of a read past its end: asking [2, 0] for
// index 2 reports "index 2 out of range for a list of 2".
const cvx::Value& item(const cvx::ValueList& l, size_t i) {
  if (i >= l.size())
    throw DecodeError("index " + std::to_string(i) + " out of range for a list of " + std::to_string(l.size()));
  return l[i];
}
}  // namespace

// A view that holds no list has size 0, and every index throws. The kind is checked per item here,
// not when the view is made. Copy the text if it must outlast the view.
const std::string& StringListView::at(size_t i) const {
  if (!list_.isList() || i >= list_.asList().size()) throw DecodeError("index out of range");
  const auto& v = list_.asList()[i];
  if (!v.isString()) wrongKind("text", v);
  return v.asString();
}

// Goes through at, so one item that is not a text fails the whole copy.
std::vector<std::string> StringListView::toVector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(at(i));
  return out;
}

// A returned value means data, even if that value is itself none: [0, none] gives a filled
// optional, while nullopt comes only with *closed set to true. [1, "code", "text"] throws a
// CoreCallError whose details are a none value.
std::optional<cvx::Value> applyReplyRules(const cvx::Value& message, bool* closed) {
  *closed = false;
  const cvx::Value* action = nullptr;
  if (message.isList() && !message.asList().empty()) action = &message.asList()[0];
  const auto& items = message.isList() ? message.asList() : cvx::ValueList{};
  if (action && action->isInt()) {
    switch (action->asInt()) {
      case 0:
        // A known tag with missing or mistyped items breaks out of the switch and ends in the same
        // error as an unknown tag, so [0] alone is unsupported.
        if (items.size() >= 2) return items[1];
        break;
      case 1:
        if (items.size() >= 3 && items[1].isString() && items[2].isString())
          throw CoreCallError(items[1].asString(), items[2].asString(), items.size() > 3 ? items[3] : cvx::Value());
        break;
      case 2:
        *closed = true;
        return std::nullopt;
      default:
        break;
    }
  }
  throw UnsupportedMessageError("Unsupported message, action=" + (action ? action->toString() : "null") +
                                " raw=" + message.toString());
}

namespace wire {

// ["busy", false] throws a CoreCallError with the code EXECUTE_SYNC and the text "busy", while [5,
// false] is a DecodeError.
cvx::Value syncResultPayload(const cvx::Value& result) {
  if (!result.isList() || result.asList().size() != 2)
    throw DecodeError("result object is not a [payload, flag] list: " + result.toString());
  const auto& pair = result.asList();
  // A second item that is not a boolean is treated as a failure too.
  if (!pair[1].isBool() || !pair[1].asBool()) {
    if (!pair[0].isString()) throw DecodeError("failure payload is not a text: " + pair[0].toString());
    throw CoreCallError("EXECUTE_SYNC", pair[0].asString());
  }
  return pair[0];
}

// Takes any value without a check, since there is no result to read.
void wire2api_unit(const cvx::Value&) {}

std::string wire2api_String(const cvx::Value& v) {
  if (!v.isString()) wrongKind("text", v);
  return v.asString();
}

std::optional<std::string> wire2api_opt_String(const cvx::Value& v) {
  // None has to be caught first, because the plain decoder refuses it. The other optional decoders
  // follow the same order.
  if (v.isNone()) return std::nullopt;
  return wire2api_String(v);
}

bool wire2api_bool(const cvx::Value& v) {
  if (!v.isBool()) wrongKind("boolean", v);
  return v.asBool();
}

std::optional<bool> wire2api_opt_box_autoadd_bool(const cvx::Value& v) {
  if (v.isNone()) return std::nullopt;
  return wire2api_bool(v);
}

int32_t wire2api_i32(const cvx::Value& v) {
  if (!v.isInt()) wrongKind("integer", v);
  return static_cast<int32_t>(v.asInt());
}

std::optional<int32_t> wire2api_opt_box_autoadd_i32(const cvx::Value& v) {
  if (v.isNone()) return std::nullopt;
  return wire2api_i32(v);
}

int64_t wire2api_i64(const cvx::Value& v) {
  if (!v.isInt()) wrongKind("integer", v);
  return v.asInt();
}

uint64_t wire2api_usize(const cvx::Value& v) {
  if (!v.isInt()) wrongKind("integer", v);
  // The value arrives signed and converts modulo 2^64, so -1 reads as 18446744073709551615.
  return static_cast<uint64_t>(v.asInt());
}

double wire2api_f64(const cvx::Value& v) {
  // An integer is not widened: 1 is refused where 1.5 passes.
  if (!v.isDouble()) wrongKind("real number", v);
  return v.asDouble();
}

StringListView wire2api_StringList(const cvx::Value& v) {
  if (!v.isList()) wrongKind("list of texts", v);
  return StringListView(v);
}

std::optional<std::vector<int32_t>> wire2api_opt_int_32_list(const cvx::Value& v) {
  if (v.isNone()) return std::nullopt;
  // Only the packed form is taken; a general list of integers is refused.
  if (!v.isInt32List()) wrongKind("packed integer list", v);
  return v.asInt32List();
}

cvx::ByteList wire2api_uint_8_list(const cvx::Value& v) {
  if (!v.isUint8List()) wrongKind("packed byte list", v);
  return v.asUint8List();
}

std::shared_ptr<const CursorShape> wire2api_cursor_shape(const cvx::Value& v) {
  if (!v.isList()) wrongKind("list", v);
  const auto& l = v.asList();
  // The exact length is settled here, which is why the items below are indexed without a further
  // check.
  if (l.size() != 5) throw DecodeError("unexpected arr length: expect 5 but see " + std::to_string(l.size()));
  auto shape = std::make_shared<CursorShape>();
  shape->hotx = wire2api_i64(l[0]);
  shape->hoty = wire2api_i64(l[1]);
  shape->width = wire2api_i64(l[2]);
  shape->height = wire2api_i64(l[3]);
  shape->colors = wire2api_uint_8_list(l[4]);
  return shape;
}

std::shared_ptr<const CursorShape> wire2api_opt_box_autoadd_cursor_shape(const cvx::Value& v) {
  // The null pointer stands for none, so callers must test it before use.
  if (v.isNone()) return nullptr;
  return wire2api_cursor_shape(v);
}

// The first item is the tag and picks the fields that follow. Each is fetched through item, so an
// empty list or one too short for its tag throws, while items beyond those the tag needs are
// ignored.
EventToUI wire2api_event_to_ui(const cvx::Value& v) {
  if (!v.isList()) wrongKind("list", v);
  const auto& l = v.asList();
  switch (wire2api_i64(item(l, 0))) {
    case 0:
      return EventToUI_Event{wire2api_String(item(l, 1))};
    case 1:
      return EventToUI_Rgba{wire2api_i64(item(l, 1))};
    case 2:
      return EventToUI_Texture{wire2api_i64(item(l, 1)), wire2api_bool(item(l, 2))};
    case 3:
      // Tag 3 needs seven items in all. Braced initializers run left to right, so the first bad
      // field is the one reported.
      return EventToUI_Cursor{wire2api_String(item(l, 1)), wire2api_i64(item(l, 2)), wire2api_i64(item(l, 3)),
                              wire2api_i64(item(l, 4)),    wire2api_i64(item(l, 5)), wire2api_uint_8_list(item(l, 6))};
    default:
      // Reached by any tag outside 0 to 3; a test compares this exact text.
      throw DecodeError("unreachable");
  }
}

}  // namespace wire
}  // namespace zr

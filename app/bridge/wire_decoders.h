#pragma once
// Result decoders: module values from the core back into typed results.

#include "bridge/core_call_error.h"
#include "bridge/event_to_ui.h"

#include <corvidex/value.h>

#include <optional>
#include <string>
#include <vector>

namespace zr {

// A list of texts whose items are checked when read.
class StringListView {
public:
  StringListView() = default;
  explicit StringListView(cvx::Value list) : list_(std::move(list)) {}
  size_t size() const { return list_.isList() ? list_.asList().size() : 0; }
  bool empty() const { return size() == 0; }
  const std::string& at(size_t i) const;
  std::vector<std::string> toVector() const;

private:
  cvx::Value list_;
};

// The reply rules shared by futures and streams: [0, value], [1, code, message,
// details], [2]. Throws for an error or an unknown action; answers none for close.
std::optional<cvx::Value> applyReplyRules(const cvx::Value& message, bool* closed);

namespace wire {

// The payload of a synchronous call's [payload, ok] result; a failure's text becomes a CoreCallError.
cvx::Value syncResultPayload(const cvx::Value& result);

void wire2api_unit(const cvx::Value&);
std::string wire2api_String(const cvx::Value&);
std::optional<std::string> wire2api_opt_String(const cvx::Value&);
bool wire2api_bool(const cvx::Value&);
std::optional<bool> wire2api_opt_box_autoadd_bool(const cvx::Value&);
int32_t wire2api_i32(const cvx::Value&);
std::optional<int32_t> wire2api_opt_box_autoadd_i32(const cvx::Value&);
int64_t wire2api_i64(const cvx::Value&);
uint64_t wire2api_usize(const cvx::Value&);
double wire2api_f64(const cvx::Value&);
StringListView wire2api_StringList(const cvx::Value&);
std::optional<std::vector<int32_t>> wire2api_opt_int_32_list(const cvx::Value&);
cvx::ByteList wire2api_uint_8_list(const cvx::Value&);
std::shared_ptr<const CursorShape> wire2api_cursor_shape(const cvx::Value&);
std::shared_ptr<const CursorShape> wire2api_opt_box_autoadd_cursor_shape(const cvx::Value&);
EventToUI wire2api_event_to_ui(const cvx::Value&);

}  // namespace wire
}  // namespace zr

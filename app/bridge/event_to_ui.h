/*
 * Wraps one of four alternatives in a variant and gives the wrapper value equality, a hash and a
 * text form. The constructors are implicit, so an alternative converts wherever the wrapper is
 * expected. The std::hash specialization forwards to hash(), which together with operator== lets
 * unordered containers hold the wrapper.
 */
#pragma once
// Items of a session stream, and cursor images of a session's cursor cache.

#include <corvidex/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zr {

// No value equality: two shapes are the same only if they are one object.
struct CursorShape {
  int64_t hotx = 0;
  int64_t hoty = 0;
  int64_t width = 0;
  int64_t height = 0;
  cvx::ByteList colors;
};

struct EventToUI_Event {
  std::string field0;
  bool operator==(const EventToUI_Event&) const = default;
};
struct EventToUI_Rgba {
  int64_t field0 = 0;
  bool operator==(const EventToUI_Rgba&) const = default;
};
struct EventToUI_Texture {
  int64_t field0 = 0;
  bool field1 = false;
  bool operator==(const EventToUI_Texture&) const = default;
};
struct EventToUI_Cursor {
  std::string id;
  int64_t hotx = 0;
  int64_t hoty = 0;
  int64_t width = 0;
  int64_t height = 0;
  cvx::ByteList colors;
  bool operator==(const EventToUI_Cursor&) const = default;
};

class EventToUI {
public:
  using Variant = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture, EventToUI_Cursor>;

  EventToUI(Variant v) : v_(std::move(v)) {}
  EventToUI(EventToUI_Event e) : v_(std::move(e)) {}
  EventToUI(EventToUI_Rgba e) : v_(e) {}
  EventToUI(EventToUI_Texture e) : v_(e) {}
  EventToUI(EventToUI_Cursor e) : v_(std::move(e)) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* as() const {
    // Null when another alternative is held. The pointer leads into this object, so it must not
    // outlive it.
    return std::get_if<T>(&v_);
  }

  // Differing alternatives are unequal even with equal numbers inside. Whatever compares equal
  // here must also give equal hash() results.
  bool operator==(const EventToUI& other) const { return v_ == other.v_; }
  size_t hash() const;
  std::string toString() const;

private:
  Variant v_;
};

}  // namespace zr

template <>
struct std::hash<zr::EventToUI> {
  size_t operator()(const zr::EventToUI& e) const { return e.hash(); }
};

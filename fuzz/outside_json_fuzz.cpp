// The one parse of outside JSON (core events, window-call arguments, service replies, stored
// options, pasted configurations): within its limits it reads what the plain parse reads, in the
// text's own order, and it refuses the rest, and only the rest, without fault.
//
// The oracle is linear too (the plain object's parse, and one walk of the text's keys), so an input
// that makes the reader slow stands out by the harness's time-out instead of hiding behind an
// oracle as slow as the ordered object's own parse.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "bridge/outside_json.h"

namespace {

using OJson = nlohmann::ordered_json;
using Plain = nlohmann::json;

// The keys of every object in the order the reader must keep: first appearance, one each.
class KeyOrder : public nlohmann::json_sax<Plain> {
public:
  std::vector<std::string> keys;  // each object's first-seen keys, objects in the order they close
  // A later duplicate replaces the earlier value, whose own objects the text still holds: the
  // walks then differ by those, so the order is compared only without duplicates.
  bool duplicates = false;
  int deepest = 0;  // how deep the values nest
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return nest(1);
  }
  bool key(string_t& k) override {
    auto& o = open_.back();
    if (o.seen.insert(k).second)
      o.order.push_back(k);
    else
      duplicates = true;
    return true;
  }
  bool end_object() override {
    for (auto& k : open_.back().order) keys.push_back(std::move(k));
    open_.pop_back();
    return nest(-1);
  }
  bool start_array(std::size_t) override { return nest(1); }
  bool end_array() override { return nest(-1); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  bool nest(int step) {
    depth_ += step;
    deepest = std::max(deepest, depth_);
    return true;
  }
  int depth_ = 0;
  struct Open {
    std::unordered_set<std::string> seen;
    std::vector<std::string> order;
  };
  std::vector<Open> open_;
};

// The same walk over what the reader built: objects in the order they close.
void keysOf(const OJson& v, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) keysOf(child, out);
    for (const auto& [k, child] : v.items()) out.push_back(k);
  } else if (v.is_array()) {
    for (const auto& child : v) keysOf(child, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  OJson mine;
  bool ok = true;
  try {
    mine = zr::parseOutsideJson(text, 1u << 20, 64);
  } catch (const zr::OutsideJsonError&) {
    ok = false;
  }
  if (!ok) {
    // Refused: the library refuses it too, or it nests deeper than the limit.
    KeyOrder walk;
    if (Plain::sax_parse(text, &walk) && walk.deepest <= 64) std::abort();
    return 0;
  }
  // Accepted texts are shallow, so the plain parse (a tree of sorted maps) is safe to compare with.
  const Plain theirs = Plain::parse(text, nullptr, false);
  if (theirs.is_discarded()) std::abort();
  if (Plain::parse(mine.dump(-1, ' ', false, OJson::error_handler_t::strict), nullptr, false) != theirs) std::abort();
  KeyOrder order;
  if (!Plain::sax_parse(text, &order)) std::abort();
  std::vector<std::string> built;
  keysOf(mine, built);
  // Both walks list an object's keys after those of the objects inside it.
  if (!order.duplicates && built != order.keys) std::abort();
  try {
    (void)zr::integerArgument<int>(mine, "x");
  } catch (const zr::BadArgument&) {}
  return 0;
}

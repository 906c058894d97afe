#include "bridge/outside_json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

// Builds the value in place, as the library's own tree parse does, with one difference: an
// object's members are gathered in a plain list while it is open and moved into the ordered
// object once it closes, so no insert searches the keys before it and no growing object copies
// what it holds (the ordered object's entries have a const key and copy when they move).
class Builder : public nlohmann::json_sax<Json> {
public:
  explicit Builder(int maxDepth) : maxDepth_(maxDepth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    Json* slot = place(Json(Json::value_t::object));
    open(slot, objects_);
    if (members_.size() <= objects_) members_.emplace_back();
    members_[objects_++].clear();
    return true;
  }
  bool key(string_t& k) override {
    members_[frames_.back().level].emplace_back(std::move(k), Json());
    return true;
  }
  bool end_object() override {
    Members& members = members_[frames_.back().level];
    dropDuplicates(members);
    auto& object = frames_.back().slot->get_ref<Json::object_t&>();
    object.reserve(members.size());
    for (auto& [k, v] : members) object.Container::emplace_back(std::move(k), std::move(v));
    members.clear();
    --objects_;
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open(place(Json(Json::value_t::array)), kArray);
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    throw OutsideJsonError("JSON parse error at byte " + std::to_string(position));
  }

  Json take() { return std::move(root_); }

private:
  using Members = std::vector<std::pair<std::string, Json>>;
  static constexpr std::size_t kArray = static_cast<std::size_t>(-1);
  // An open array or object: where its value lives, and for an object its level in members_.
  // A slot stays put while it is open: only the innermost open value grows.
  struct Frame {
    Json* slot;
    std::size_t level;
  };

  void open(Json* slot, std::size_t level) {
    if (static_cast<int>(frames_.size()) >= maxDepth_) throw OutsideJsonError("JSON nested too deeply");
    frames_.push_back(Frame{slot, level});
  }
  // Where a new value goes: the root, the end of the open array, or the open object's last key.
  Json* place(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    const Frame& top = frames_.back();
    if (top.level == kArray) {
      auto& array = top.slot->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    Json& member = members_[top.level].back().second;
    member = std::move(v);
    return &member;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }

  // A later duplicate key replaces the earlier value in its place, as the plain parse does. Few
  // keys are compared in turn; more go through a table of their positions, sized to them.
  void dropDuplicates(Members& members) {
    const std::size_t n = members.size();
    if (n < 2) return;
    std::size_t kept = 0;
    if (n <= 16) {
      for (std::size_t r = 0; r < n; ++r) {
        std::size_t j = 0;
        while (j < kept && members[j].first != members[r].first) ++j;
        keep(members, r, j, kept);
      }
    } else {
      std::size_t capacity = 32;
      while (capacity < 2 * n) capacity *= 2;
      table_.assign(capacity, kEmpty);
      const std::size_t mask = capacity - 1;
      for (std::size_t r = 0; r < n; ++r) {
        std::size_t at = std::hash<std::string_view>{}(members[r].first) & mask;
        while (table_[at] != kEmpty && members[table_[at]].first != members[r].first) at = (at + 1) & mask;
        const bool fresh = table_[at] == kEmpty;
        if (fresh) table_[at] = static_cast<std::uint32_t>(kept);
        keep(members, r, fresh ? kept : table_[at], kept);
      }
    }
    members.resize(kept);
  }
  // Member r either takes the next kept place (j == kept) or gives its value to the kept one j.
  static void keep(Members& members, std::size_t r, std::size_t j, std::size_t& kept) {
    if (j < kept) {
      members[j].second = std::move(members[r].second);
      return;
    }
    if (kept != r) members[kept] = std::move(members[r]);
    ++kept;
  }

  static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);
  int maxDepth_;
  std::vector<Frame> frames_;
  // The members of each open object, by level; the lists keep their room for the next object.
  std::vector<Members> members_;
  std::size_t objects_ = 0;
  std::vector<std::uint32_t> table_;
  Json root_;
};

}  // namespace

Json parseOutsideJson(std::string_view text, std::size_t maxBytes, int maxDepth) {
  if (text.size() > maxBytes) throw OutsideJsonError("JSON text too large");
  Builder builder(maxDepth);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const OutsideJsonError&) {
    throw;
  } catch (const nlohmann::json::exception&) {
    // The library's own text quotes the input, which may hold a secret.
    throw OutsideJsonError("JSON parse error");
  }
  return builder.take();
}

Json parseOutsideJsonOrDiscard(std::string_view text, std::size_t maxBytes, int maxDepth) {
  try {
    return parseOutsideJson(text, maxBytes, maxDepth);
  } catch (const OutsideJsonError&) {
    return Json(Json::value_t::discarded);
  }
}

Json parseCoreEvent(std::string_view text) {
  // A core event may carry a whole folder listing.
  Json event = parseOutsideJson(text, kLargeJsonBytes);
  if (!event.is_object()) throw OutsideJsonError("a core event is not a JSON object");
  return event;
}

std::string coreEventName(const Json& event) {
  auto name = event.find("name");
  return name != event.end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace zr

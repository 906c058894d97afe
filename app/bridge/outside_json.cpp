#include "bridge/outside_json.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

// Builds the value bottom-up: every object keeps an index of its keys while it is open.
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

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    throw OutsideJsonError("JSON parse error at byte " + std::to_string(position));
  }

  Json take() { return std::move(root_); }

private:
  struct Open {
    Json value;
    std::string key;
    std::unordered_map<std::string, std::size_t> index;
  };

  bool open(Json value) {
    if (static_cast<int>(open_.size()) >= maxDepth_) throw OutsideJsonError("JSON nested too deeply");
    open_.push_back(Open{std::move(value), {}, {}});
    return true;
  }
  bool close() {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(done));
  }
  bool put(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& top = open_.back();
    if (top.value.is_array()) {
      top.value.get_ref<Json::array_t&>().push_back(std::move(v));
      return true;
    }
    auto& object = top.value.get_ref<Json::object_t&>();
    auto [it, fresh] = top.index.try_emplace(top.key, object.size());
    if (fresh) {
      // The ordered object is a vector of pairs underneath: appending skips its search.
      object.Container::emplace_back(std::move(top.key), std::move(v));
    } else {
      object.Container::operator[](it->second).second = std::move(v);
    }
    return true;
  }

  int maxDepth_;
  std::vector<Open> open_;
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

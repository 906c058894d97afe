#include "bridge/outside_json.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// The reader found text that is not JSON; the library's reading says where, in its words.
struct SyntaxError {};

// Reads the text into the builder, accepting and refusing what the library's own parse does (a
// byte-order mark at the start, UTF-8 checked in strings, integers that do not fit read as reals,
// reals that overflow refused). The library's reader takes strings a byte at a time and keeps a
// second copy of every token; this one takes each run of plain bytes in one append, which is what
// long texts (terminal output, images, listings) are made of. No recursion: open values are a stack.
class Reader {
public:
  Reader(std::string_view text, Builder& builder)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), b_(builder) {}

  void run() {
    if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
        fail();
      p_ += 3;
    }
    std::vector<char> open;  // '{' or '[' for each open value
    while (true) {
      // A value.
      skipSpace();
      if (p_ == end_) fail();
      const char c = *p_;
      bool opened = false;
      if (c == '{' || c == '[') {
        ++p_;
        const bool object = c == '{';
        if (object)
          b_.start_object(static_cast<std::size_t>(-1));
        else
          b_.start_array(static_cast<std::size_t>(-1));
        skipSpace();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          close(object);
        } else {
          if (object) readKey();
          open.push_back(c);
          opened = true;
        }
      } else if (c == '"') {
        ++p_;
        std::string v;
        readString(v);
        b_.string(v);
      } else if (c == 't') {
        literal("true");
        b_.boolean(true);
      } else if (c == 'f') {
        literal("false");
        b_.boolean(false);
      } else if (c == 'n') {
        literal("null");
        b_.null();
      } else {
        readNumber();
      }
      if (opened) continue;
      // What follows a value: its container goes on or closes, or the text ends.
      while (true) {
        skipSpace();
        if (open.empty()) {
          // A zero byte ends the text for the library's parse too: what follows it is not read.
          if (p_ != end_ && *p_ != '\0') fail();
          return;
        }
        if (p_ == end_) fail();
        const char next = *p_++;
        if (next == ',') {
          if (open.back() == '{') {
            skipSpace();
            readKey();
          }
          break;
        }
        if (next == (open.back() == '{' ? '}' : ']')) {
          close(open.back() == '{');
          open.pop_back();
          continue;
        }
        fail();
      }
    }
  }

private:
  [[noreturn]] void fail() const { throw SyntaxError{}; }

  void close(bool object) {
    if (object)
      b_.end_object();
    else
      b_.end_array();
  }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) fail();
    p_ += word.size();
  }

  // A key, its colon and the space before its value.
  void readKey() {
    if (p_ == end_ || *p_ != '"') fail();
    ++p_;
    std::string k;
    readString(k);
    b_.key(k);
    skipSpace();
    if (p_ == end_ || *p_ != ':') fail();
    ++p_;
  }

  static bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

  int hex4() {
    if (end_ - p_ < 4) fail();
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      int d = 0;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        fail();
      v = v * 16 + d;
    }
    return v;
  }

  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // After the opening quote, up to and past the closing one.
  void readString(std::string& out) {
    while (true) {
      const char* run = p_;
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) fail();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c < 0x20) fail();  // a control character must be escaped
      if (c == '\\') {
        ++p_;
        if (p_ == end_) fail();
        const char e = *p_++;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            std::uint32_t cp = static_cast<std::uint32_t>(hex4());
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // A high surrogate must be followed by its low one.
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail();
              p_ += 2;
              const auto low = static_cast<std::uint32_t>(hex4());
              if (low < 0xDC00 || low > 0xDFFF) fail();
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              fail();
            }
            appendUtf8(out, cp);
            break;
          }
          default: fail();
        }
        continue;
      }
      // A UTF-8 character: the well-formed sequences only (no overlong forms, no surrogates,
      // nothing past U+10FFFF).
      const char* start = p_;
      int more = 0;
      unsigned char lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      } else {
        fail();
      }
      ++p_;
      for (int i = 0; i < more; ++i, ++p_) {
        if (p_ == end_) fail();
        const auto d = static_cast<unsigned char>(*p_);
        if (i == 0 ? (d < lo || d > hi) : !isContinuation(d)) fail();
      }
      out.append(start, p_);
    }
  }

  void digits() {
    if (p_ == end_ || *p_ < '0' || *p_ > '9') fail();
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }

  void readNumber() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) fail();
    if (*p_ == '0')
      ++p_;
    else
      digits();
    bool real = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      digits();
      real = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
      real = true;
    }
    std::string token(start, p_);
    if (!real) {
      // An integer out of its type's range is read as a real, as the library reads it.
      errno = 0;
      char* stop = nullptr;
      if (negative) {
        const long long v = std::strtoll(token.c_str(), &stop, 10);
        if (errno == 0) {
          b_.number_integer(static_cast<std::int64_t>(v));
          return;
        }
      } else {
        const unsigned long long v = std::strtoull(token.c_str(), &stop, 10);
        if (errno == 0) {
          b_.number_unsigned(static_cast<std::uint64_t>(v));
          return;
        }
      }
    }
    // strtod reads the decimal point of the process's locale.
    if (!decimalPoint_) {
      const std::lconv* conv = std::localeconv();
      decimalPoint_ = conv && conv->decimal_point && *conv->decimal_point ? *conv->decimal_point : '.';
    }
    std::string local = token;
    if (decimalPoint_ != '.') std::replace(local.begin(), local.end(), '.', decimalPoint_);
    char* stop = nullptr;
    const double v = std::strtod(local.c_str(), &stop);
    if (!std::isfinite(v)) fail();
    b_.number_float(v, token);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Builder& b_;
  char decimalPoint_ = 0;
};

}  // namespace

Json parseOutsideJson(std::string_view text, std::size_t maxBytes, int maxDepth) {
  if (text.size() > maxBytes) throw OutsideJsonError("JSON text too large");
  Builder builder(maxDepth);
  try {
    Reader(text, builder).run();
  } catch (const SyntaxError&) {
    // Refused text is rare: the library reads it again so that the error names the byte it
    // always named (users and logs see it).
    Builder again(maxDepth);
    try {
      Json::sax_parse(text.begin(), text.end(), &again);
    } catch (const OutsideJsonError&) {
      throw;
    } catch (const nlohmann::json::exception&) {
      // The library's own text quotes the input, which may hold a secret.
      throw OutsideJsonError("JSON parse error");
    }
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

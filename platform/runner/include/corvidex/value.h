#pragma once
// The engine's value: what a native message becomes when it reaches a window.

#include "native_value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace cvx {

// Byte data, either copied or wrapped in place with the core's release callback.
class ByteList {
public:
  ByteList() = default;
  explicit ByteList(std::vector<uint8_t> bytes);
  ByteList(const uint8_t* data, size_t size, std::shared_ptr<const void> owner);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::vector<uint8_t> toVector() const { return {data_, data_ + size_}; }
  bool operator==(const ByteList& other) const;

private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

class Value;
using ValueList = std::vector<Value>;

class Value {
public:
  enum class Kind { None, Bool, Int, Double, String, List, Uint8List, Int32List };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(ValueList l) : v_(std::make_shared<const ValueList>(std::move(l))) {}
  Value(ByteList b) : v_(std::move(b)) {}
  Value(std::vector<int32_t> l) : v_(std::make_shared<const std::vector<int32_t>>(std::move(l))) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNone() const { return kind() == Kind::None; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isString() const { return kind() == Kind::String; }
  bool isList() const { return kind() == Kind::List; }
  bool isUint8List() const { return kind() == Kind::Uint8List; }
  bool isInt32List() const { return kind() == Kind::Int32List; }

  bool asBool() const { return std::get<bool>(v_); }
  int64_t asInt() const { return std::get<int64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const ValueList& asList() const { return *std::get<std::shared_ptr<const ValueList>>(v_); }
  const ByteList& asUint8List() const { return std::get<ByteList>(v_); }
  const std::vector<int32_t>& asInt32List() const { return *std::get<std::shared_ptr<const std::vector<int32_t>>>(v_); }

  // Text form used in messages: lists as "[a, b]", texts unquoted, none as "null".
  std::string toString() const;
  static const char* kindName(Kind k);

  bool operator==(const Value& other) const;

private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const ValueList>, ByteList,
               std::shared_ptr<const std::vector<int32_t>>>
      v_;
};

// How external byte data of a native message is treated on conversion.
enum class ExternalData {
  Copy,  // the native tree stays the core's, external bytes are copied
  Adopt  // the value takes the external bytes and calls their release callback when done
};

// Deeper native trees come from no real message; refusing them keeps every walk of a tree bounded.
inline constexpr int kMaxNativeDepth = 128;

// Converts a native message. Throws std::invalid_argument for an unknown kind, a malformed item
// (a null item or data pointer, a negative length) or a tree deeper than kMaxNativeDepth. With
// Adopt, the bytes are the value's only on success: a conversion that throws has released none of
// them, so the caller still owns them all.
Value fromNative(const CvxValue& native, ExternalData external);

// The external bytes that a conversion adopted; disarm() hands them back to the caller, so that
// their release callback never runs on the engine's side (for a message that is then refused).
struct ExternalOwner;
class Adoption {
public:
  void add(std::shared_ptr<ExternalOwner> owner);
  void merge(Adoption&& other);
  void disarm();

private:
  std::vector<std::shared_ptr<ExternalOwner>> owners_;
};
Value fromNative(const CvxValue& native, ExternalData external, Adoption& adopted);

// Builds a native tree (allocated with new) from a value, and frees such a tree.
CvxValue* toNative(const Value& value);
void freeNative(CvxValue* native);

}  // namespace cvx

/*
 * Prints and compares values and converts them to and from the native message tree. Reading a tree
 * copies its contents, except that external bytes can be adopted: the value then points at the
 * sender's memory and a shared owner runs the release callback when the last reference goes. An
 * Adoption records those owners, so that a failed conversion or a refused post can leave the bytes
 * with the sender. Trees built here are separate copies that the caller frees.
 */
#include <corvidex/value.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cvx {

// The vector moves to shared storage first and the pointer is taken from there, so it stays valid
// for as long as `owner_` or a copy of it lives.
ByteList::ByteList(std::vector<uint8_t> bytes) {
  auto owned = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

// Copies no bytes: `data` must stay valid for as long as `owner` is held.
ByteList::ByteList(const uint8_t* data, size_t size, std::shared_ptr<const void> owner)
    : owner_(std::move(owner)), data_(data), size_(size) {}

bool ByteList::operator==(const ByteList& other) const {
  // Empty lists may have null pointers, which memcmp must not be given even for zero bytes.
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

const char* Value::kindName(Kind k) {
  switch (k) {
    case Kind::None:
      return "none";
    case Kind::Bool:
      return "boolean";
    case Kind::Int:
      return "integer";
    case Kind::Double:
      return "real number";
    case Kind::String:
      return "text";
    case Kind::List:
      return "list";
    case Kind::Uint8List:
      return "byte list";
    case Kind::Int32List:
      return "integer list";
  }
  return "unknown";
}

namespace {
std::string doubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  // Whole numbers keep one decimal so that they do not read as integers: 3 prints as "3.0". From
  // 1e15 on they take the shortest form below, as in "1e+15".
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  // Finds the fewest digits that read back as the same number: 0.25 gives "0.2" at one digit,
  // which differs, then "0.25" at two. Seventeen digits are enough for any IEEE double, so the
  // last try holds.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

template <class It, class F>
std::string joinList(It begin, It end, F item) {
  std::string out = "[";
  for (It it = begin; it != end; ++it) {
    if (it != begin) out += ", ";
    out += item(*it);
  }
  return out + "]";
}
}  // namespace

std::string Value::toString() const {
  switch (kind()) {
    case Kind::None:
      return "null";
    case Kind::Bool:
      return asBool() ? "true" : "false";
    case Kind::Int:
      return std::to_string(asInt());
    case Kind::Double:
      return doubleText(asDouble());
    case Kind::String:
      // Text is not quoted, so inside a list the one string "a, b" prints just like the two
      // strings "a" and "b".
      return asString();
    case Kind::List: {
      const auto& l = asList();
      return joinList(l.begin(), l.end(), [](const Value& v) { return v.toString(); });
    }
    case Kind::Uint8List: {
      const auto& b = asUint8List();
      return joinList(b.data(), b.data() + b.size(), [](uint8_t v) { return std::to_string(v); });
    }
    case Kind::Int32List: {
      const auto& l = asInt32List();
      return joinList(l.begin(), l.end(), [](int32_t v) { return std::to_string(v); });
    }
  }
  return {};
}

bool Value::operator==(const Value& other) const {
  // There is no conversion between kinds: the integer 1 does not equal the real number 1.0.
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::None:
      return true;
    case Kind::Bool:
      return asBool() == other.asBool();
    case Kind::Int:
      return asInt() == other.asInt();
    case Kind::Double:
      // Plain floating-point comparison: NaN does not equal itself, and 0.0 equals -0.0.
      return asDouble() == other.asDouble();
    case Kind::String:
      return asString() == other.asString();
    case Kind::List:
      return asList() == other.asList();
    case Kind::Uint8List:
      return asUint8List() == other.asUint8List();
    case Kind::Int32List:
      return asInt32List() == other.asInt32List();
  }
  return false;
}

// Holds the duty to release one external buffer. Copying is barred because each copy's destructor
// would run the callback; sharing goes through shared_ptr instead. A null callback means there is
// nothing to run.
struct ExternalOwner {
  ExternalOwner(uint8_t* d, void* p, CvxReleaseCallback c) : data(d), peer(p), callback(c) {}
  ExternalOwner(const ExternalOwner&) = delete;
  ExternalOwner& operator=(const ExternalOwner&) = delete;
  uint8_t* data;
  void* peer;
  CvxReleaseCallback callback;
  ~ExternalOwner() {
    if (callback) callback(data, peer);
  }
};

void Adoption::add(std::shared_ptr<ExternalOwner> owner) { owners_.push_back(std::move(owner)); }

// Takes over the other's owners and leaves it empty, so disarming the other afterwards cannot
// touch them.
void Adoption::merge(Adoption&& other) {
  for (auto& o : other.owners_) owners_.push_back(std::move(o));
  other.owners_.clear();
}

// Clears the callback in the shared owner itself, so byte lists that still refer to it will not
// release the buffer either. Their pointers are then good only while the sender keeps the memory.
void Adoption::disarm() {
  for (auto& o : owners_) o->callback = nullptr;
  owners_.clear();
}

namespace {

// Must run before a length is cast to size_t or added to a pointer. Zero length with null data
// passes as an empty list.
void checkLength(int64_t length, const void* data) {
  if (length < 0) throw std::invalid_argument("native list has a negative length");
  if (length > 0 && !data) throw std::invalid_argument("native list has no data");
}

// Recurses once for each nested list, with the root at depth 0 and its items at 1; the limit
// bounds the use of the stack. Bad input throws, and by then `adopted` may already hold owners
// from earlier items.
Value convert(const CvxValue& n, ExternalData external, Adoption& adopted, int depth) {
  if (depth > kMaxNativeDepth) throw std::invalid_argument("native tree is nested too deeply");
  switch (n.type) {
    case CvxValue_None:
      return Value();
    case CvxValue_Bool:
      return Value(n.value.as_bool);
    case CvxValue_Int32:
      // Widened to the one integer kind, so writing the value out again gives an Int64 node.
      return Value(int64_t{n.value.as_int32});
    case CvxValue_Int64:
      return Value(n.value.as_int64);
    case CvxValue_Double:
      return Value(n.value.as_double);
    case CvxValue_String:
      // A null pointer is read as empty text; otherwise the text ends at the first zero byte.
      return Value(std::string(n.value.as_string ? n.value.as_string : ""));
    case CvxValue_Array: {
      checkLength(n.value.as_array.length, n.value.as_array.values);
      ValueList items;
      items.reserve(static_cast<size_t>(n.value.as_array.length));
      for (int64_t i = 0; i < n.value.as_array.length; ++i) {
        const CvxValue* item = n.value.as_array.values[i];
        if (!item) throw std::invalid_argument("native list holds a null item");
        items.push_back(convert(*item, external, adopted, depth + 1));
      }
      return Value(std::move(items));
    }
    case CvxValue_Uint8List: {
      checkLength(n.value.as_typed_data.length, n.value.as_typed_data.values);
      auto* p = static_cast<const uint8_t*>(n.value.as_typed_data.values);
      return Value(ByteList(std::vector<uint8_t>(p, p + n.value.as_typed_data.length)));
    }
    case CvxValue_Int32List: {
      checkLength(n.value.as_typed_data.length, n.value.as_typed_data.values);
      auto* p = static_cast<const int32_t*>(n.value.as_typed_data.values);
      return Value(std::vector<int32_t>(p, p + n.value.as_typed_data.length));
    }
    case CvxValue_ExternalUint8List: {
      const auto& e = n.value.as_external;
      checkLength(e.length, e.data);
      // In this mode the callback is not kept or run: the sender still owns its buffer.
      if (external == ExternalData::Copy) return Value(ByteList(std::vector<uint8_t>(e.data, e.data + e.length)));
      auto owner = std::make_shared<ExternalOwner>(e.data, e.peer, e.callback);
      // Recorded at once, because a later item may still fail. The extra reference also keeps the
      // callback from running while a half-built list is destroyed.
      adopted.add(owner);
      return Value(ByteList(e.data, static_cast<size_t>(e.length), std::move(owner)));
    }
  }
  throw std::invalid_argument("unsupported native value kind " + std::to_string(static_cast<int>(n.type)));
}

}  // namespace

Value fromNative(const CvxValue& n, ExternalData external, Adoption& adopted) {
  // A local record keeps this call's owners apart from those the caller already holds: a failure
  // disarms only these, and success hands them over.
  Adoption mine;
  try {
    Value v = convert(n, external, mine, 0);
    adopted.merge(std::move(mine));
    return v;
  } catch (...) {
    // The caller keeps what a failed conversion took: nothing is released here.
    mine.disarm();
    throw;
  }
}

Value fromNative(const CvxValue& n, ExternalData external) {
  // Dropping this record releases nothing by itself, since the byte lists in the returned value
  // hold their own references.
  Adoption adopted;
  return fromNative(n, external, adopted);
}

// Builds a deep copy that must be given to freeNative. Adopted bytes are copied as well and come
// out as a plain Uint8List node, so the tree does not depend on the buffer's owner.
CvxValue* toNative(const Value& v) {
  auto* n = new CvxValue{};
  switch (v.kind()) {
    case Value::Kind::None:
      n->type = CvxValue_None;
      break;
    case Value::Kind::Bool:
      n->type = CvxValue_Bool;
      n->value.as_bool = v.asBool();
      break;
    case Value::Kind::Int:
      n->type = CvxValue_Int64;
      n->value.as_int64 = v.asInt();
      break;
    case Value::Kind::Double:
      n->type = CvxValue_Double;
      n->value.as_double = v.asDouble();
      break;
    case Value::Kind::String: {
      n->type = CvxValue_String;
      const auto& s = v.asString();
      // One extra byte for the terminator, which c_str() supplies to the copy below.
      n->value.as_string = new char[s.size() + 1];
      std::memcpy(n->value.as_string, s.c_str(), s.size() + 1);
      break;
    }
    case Value::Kind::List: {
      const auto& l = v.asList();
      n->type = CvxValue_Array;
      n->value.as_array.length = static_cast<int64_t>(l.size());
      n->value.as_array.values = new CvxValue*[l.size()];
      for (size_t i = 0; i < l.size(); ++i) n->value.as_array.values[i] = toNative(l[i]);
      break;
    }
    case Value::Kind::Uint8List: {
      const auto& b = v.asUint8List();
      n->type = CvxValue_Uint8List;
      auto* copy = new uint8_t[b.size()];
      if (b.size()) std::memcpy(copy, b.data(), b.size());
      n->value.as_typed_data.length = static_cast<int64_t>(b.size());
      n->value.as_typed_data.values = copy;
      break;
    }
    case Value::Kind::Int32List: {
      const auto& l = v.asInt32List();
      n->type = CvxValue_Int32List;
      auto* copy = new int32_t[l.size()];
      if (!l.empty()) std::memcpy(copy, l.data(), l.size() * sizeof(int32_t));
      n->value.as_typed_data.length = static_cast<int64_t>(l.size());
      n->value.as_typed_data.values = copy;
      break;
    }
  }
  return n;
}

// Frees a tree allocated the way toNative does it; arrays from another allocator must not be
// passed. Null is accepted.
void freeNative(CvxValue* n) {
  if (!n) return;
  switch (n->type) {
    case CvxValue_String:
      delete[] n->value.as_string;
      break;
    case CvxValue_Array:
      // The items go first, since the array that is freed next holds the only pointers to them
      // here.
      for (int64_t i = 0; i < n->value.as_array.length; ++i) freeNative(n->value.as_array.values[i]);
      delete[] n->value.as_array.values;
      break;
    case CvxValue_Uint8List:
      // The cast restores the element type used at allocation: delete[] on a void pointer is
      // undefined.
      delete[] static_cast<const uint8_t*>(n->value.as_typed_data.values);
      break;
    case CvxValue_Int32List:
      delete[] static_cast<const int32_t*>(n->value.as_typed_data.values);
      break;
    default:
      break;  // external data is released by its own callback
  }
  delete n;
}

}  // namespace cvx

#pragma once
// A native value tree read from fuzzer input as a prefix code of nodes, with external bytes whose
// releases are counted. The reader owns every node and buffer.
#include <corvidex/value.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace zr_fuzz {


struct Block {
  int releases = 0;
};

inline void release(void*, void* peer) { static_cast<Block*>(peer)->releases++; }

// Reads the input as a prefix code of nodes; the arena owns every node and buffer.
class TreeReader {
public:
  // With `plain`, integers are read as they are (a signed byte for 32 bits, eight bytes for 64) and
  // lists hold up to 15 items, so that replies of every shape can be written; else lists hold 3.
  TreeReader(const std::uint8_t* data, std::size_t size, bool plain = false)
      : p_(data), end_(data + size), plain_(plain) {}

  CvxValue* node(int depth) {
    auto& n = arena_.emplace_back(std::make_unique<CvxValue>());
    CvxValue* v = n.get();
    const std::uint8_t kind = take();
    v->type = kind % 11;  // 10 is no kind at all
    switch (v->type) {
      case CvxValue_Bool:
        v->value.as_bool = take() & 1;
        break;
      case CvxValue_Int32:
        v->value.as_int32 = plain_ ? static_cast<std::int8_t>(take()) : static_cast<std::int32_t>(take() * 16777619u);
        break;
      case CvxValue_Int64:
        if (plain_) {
          std::uint64_t u = 0;
          for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(take()) << (8 * i);
          v->value.as_int64 = static_cast<std::int64_t>(u);
        } else {
          v->value.as_int64 = static_cast<std::int64_t>(take()) << 40;
        }
        break;
      case CvxValue_Double:
        v->value.as_double = take() / 7.0;
        break;
      case CvxValue_String:
        v->value.as_string = text();
        break;
      case CvxValue_Array: {
        const std::size_t count = depth > 200 ? 0 : take() % (plain_ ? 16 : 4);
        auto& items = lists_.emplace_back(count);
        for (std::size_t i = 0; i < count; ++i) items[i] = (take() % 16 == 0) ? nullptr : node(depth + 1);
        v->value.as_array.length = (kind & 0x80) ? -1 : static_cast<std::int64_t>(count);
        v->value.as_array.values = count ? items.data() : nullptr;
        break;
      }
      case CvxValue_Uint8List:
      case CvxValue_Int32List: {
        auto& bytes = buffers_.emplace_back(16);
        v->value.as_typed_data.length = take() % 4;
        v->value.as_typed_data.values = (kind & 0x80) ? nullptr : bytes.data();
        break;
      }
      case CvxValue_ExternalUint8List: {
        auto& bytes = buffers_.emplace_back(8);
        auto& block = blocks_.emplace_back(std::make_unique<Block>());
        v->value.as_external.length = (kind & 0x80) ? -1 : static_cast<std::int64_t>(take() % 8);
        v->value.as_external.data = bytes.data();
        v->value.as_external.peer = block.get();
        v->value.as_external.callback = release;
        break;
      }
      default:
        break;
    }
    return v;
  }

  std::vector<std::unique_ptr<Block>>& blocks() { return blocks_; }

private:
  std::uint8_t take() { return p_ < end_ ? *p_++ : 0; }
  char* text() {
    auto& s = buffers_.emplace_back();
    while (std::uint8_t c = take()) s.push_back(c);
    s.push_back(0);
    return reinterpret_cast<char*>(s.data());
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool plain_;
  std::vector<std::unique_ptr<CvxValue>> arena_;
  std::deque<std::vector<CvxValue*>> lists_;
  std::deque<std::vector<std::uint8_t>> buffers_;
  std::vector<std::unique_ptr<Block>> blocks_;
};


// Every external block is released exactly once: by the value when the conversion took it, by the
// caller when the conversion refused the tree. Releases what the caller still owns and aborts on
// any other count.
inline void checkReleases(TreeReader& reader, bool taken) {
  for (auto& b : reader.blocks()) {
    if (!taken) {
      if (b->releases != 0) std::abort();  // the caller still owns them
      release(nullptr, b.get());
    }
    if (b->releases != 1) std::abort();
  }
}

}  // namespace zr_fuzz

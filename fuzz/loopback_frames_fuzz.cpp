// The controller's frame decoder as a hostile server feeds it: whatever a payload holds, a frame
// either applies whole, at the announced size, or leaves the picture as it was; and what the
// encoder makes of the picture decodes to that picture again.
//
// The first two bytes give the display's width and height (1 to 64), the third says which of the
// frames are key frames (bit i for frame i). The rest is frames, each a two-byte length and its
// payload.
#include "loopback_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace lw = cvx::core::loopback;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 256 * 1024) return 0;
  const size_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const size_t expected = width * height * 4;
  const uint8_t keys = data[2];
  std::vector<uint8_t> picture;
  size_t at = 3;
  for (int frame = 0; at + 2 <= size && frame < 16; ++frame) {
    const size_t length = std::min(size - at - 2, size_t(data[at]) << 8 | data[at + 1]);
    const std::string payload(reinterpret_cast<const char*>(data) + at + 2, length);
    at += 2 + length;
    const std::vector<uint8_t> before = picture;
    if (lw::decodeFrame(payload, picture, expected, (keys >> (frame % 8)) & 1)) {
      if (picture.size() != expected) std::abort();
    } else if (picture != before) {
      std::abort();
    }
  }
  if (picture.size() == expected) {
    std::vector<uint8_t> previous, copy;
    const std::string encoded = lw::encodeFrame(picture, previous);
    if (encoded.empty() || !lw::decodeFrame(encoded, copy, expected, true) || copy != picture) std::abort();
  }
  return 0;
}

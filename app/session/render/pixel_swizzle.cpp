/*
 * Swaps red and blue in each pixel and gathers the alphas in the same loop.
 */
#include "pixel_swizzle.h"

#include <cstring>

namespace zr {

bool swizzleRgbaToBgra(const uint8_t* __restrict src, uint32_t* __restrict dst, size_t pixels) {
  uint32_t all = 0xFFFFFFFFu;
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, src + i * 4, 4);
    // For example, 0xFF332211 becomes 0xFF112233.
    dst[i] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
    all &= v;
  }
  return (all >> 24) == 0xFFu;
}

}  // namespace zr

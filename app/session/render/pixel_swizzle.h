#pragma once
// R, G, B, A bytes into the toolkit's 32-bit pixels (B, G, R, A in memory), in one pass.

#include <cstddef>
#include <cstdint>

namespace zr {

// Answers whether every pixel was opaque.
bool swizzleRgbaToBgra(const uint8_t* src, uint32_t* dst, size_t pixels);

}  // namespace zr

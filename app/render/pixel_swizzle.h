#pragma once
// R, G, B, A bytes into the toolkit's 32-bit pixels (B, G, R, A in memory), in one pass.

#include <cstddef>
#include <cstdint>

namespace zr {

// Answers whether every pixel was opaque.
bool swizzleRgbaToBgra(const uint8_t* src, uint32_t* dst, size_t pixels);
// The same with the choice of writing around the caches made by the caller: a frame
// copied a row at a time is larger than the caches though each row is not.
bool swizzleRgbaToBgra(const uint8_t* src, uint32_t* dst, size_t pixels, bool stream);

}  // namespace zr

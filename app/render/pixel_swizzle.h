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

// One row of a frame drawn smaller, filtered as the toolkit's smooth transform does
// (bilinear): the R, G, B, A rows `top` and `bottom` are blended by `fy` / 256 into
// `scratch` (indexed by the frame's column, sixteen pixels longer than the frame) over the
// columns `from` to `to` - 1; output pixel i then blends columns x0[i] and x0[i] + 1 by
// fx[i] / 256 (0 to 255; 0 where x0[i] is the frame's last column) and is written as B, G, R, A.
void scaleRowToBgra(const uint8_t* top, const uint8_t* bottom, uint32_t fy, uint32_t from, uint32_t to,
                    uint32_t* scratch, const uint32_t* x0, const uint32_t* fx, size_t count, uint32_t* out);

}  // namespace zr

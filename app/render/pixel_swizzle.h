#pragma once
// R, G, B, A bytes into the toolkit's 32-bit pixels (B, G, R, A in memory), in one pass.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zr {

// Answers whether every pixel was opaque.
bool swizzleRgbaToBgra(const uint8_t* src, uint32_t* dst, size_t pixels);
// The same with the choice of writing around the caches made by the caller: a frame
// copied a row at a time is larger than the caches though each row is not.
bool swizzleRgbaToBgra(const uint8_t* src, uint32_t* dst, size_t pixels, bool stream);

// The ways to filter a frame drawn smaller. Each gives the same pixels; the fastest one the
// processor runs is chosen at run time.
enum class ScaleKernel { portable, avx2, avx512 };
bool runs(ScaleKernel kernel);
ScaleKernel bestScaleKernel();

// The rows of a frame drawn smaller, filtered as the toolkit's smooth transform does
// (bilinear). Output pixel i blends frame columns x0[i] and x0[i] + 1 by fx[i] / 256 (0 to
// 255; 0 where x0[i] is the frame's last column). The columns are prepared once and then
// serve every row of a pass.
class RowScaler {
 public:
  // A `kernel` that does not run here gives way to the portable one.
  RowScaler(std::vector<uint32_t> x0, std::vector<uint32_t> fx, uint32_t width,
            ScaleKernel kernel = bestScaleKernel());
  // The R, G, B, A rows `top` and `bottom` are blended by `fy` / 256, filtered along the
  // row and written as B, G, R, A into `out`, one pixel per column given; `stream` may write
  // around the caches.
  void scaleRow(const uint8_t* top, const uint8_t* bottom, uint32_t fy, uint32_t* out, bool stream = false);

  ~RowScaler();
  RowScaler(RowScaler&&) noexcept;
  RowScaler& operator=(RowScaler&&) noexcept;

  // A row's steps and their columns, prepared for the permuting kernel.
  struct Group;
  struct Table;

 private:
  std::vector<uint32_t> x0_, fx_;
  uint32_t from_ = 0, to_ = 0;  // the frame columns the row's filter reads
  ScaleKernel kernel_;
  std::vector<uint32_t> scratch_;  // the blended row, indexed by frame column
  std::vector<Group> groups_;
  std::vector<Table> tables_;
};

}  // namespace zr

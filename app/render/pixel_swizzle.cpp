#include "render/pixel_swizzle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZR_SWIZZLE_AVX2 1
#endif

namespace zr {

namespace {

uint32_t swizzleScalar(const uint8_t* __restrict src, uint32_t* __restrict dst, size_t pixels) {
  uint32_t all = 0xFFFFFFFFu;
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, src + i * 4, 4);
    dst[i] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
    all &= v;
  }
  return all;
}

#ifdef ZR_SWIZZLE_AVX2
// The portable loop is bound by its shifts and masks on one core; one byte
// shuffle per eight pixels brings the pass down to what memory allows. A frame
// larger than the caches is written around them: reading each line before
// overwriting it would cost a third more traffic than the copy itself.
template <bool Stream>
__attribute__((target("avx2"))) uint32_t swizzleAvx2(const uint8_t* __restrict src, uint32_t* __restrict dst,
                                                     size_t pixels) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                         10, 9, 8, 11, 14, 13, 12, 15);
  __m256i all = _mm256_set1_epi32(-1);
  size_t head = ((32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31) / 4;
  if (head > pixels) head = pixels;
  uint32_t allHead = swizzleScalar(src, dst, head);
  src += head * 4;
  dst += head;
  pixels -= head;
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4 + 32));
    all = _mm256_and_si256(all, _mm256_and_si256(a, b));
    if constexpr (Stream) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_shuffle_epi8(a, order));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_shuffle_epi8(b, order));
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_shuffle_epi8(a, order));
      _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_shuffle_epi8(b, order));
    }
  }
  if constexpr (Stream) _mm_sfence();
  __m128i half = _mm_and_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
  half = _mm_and_si128(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_and_si128(half, _mm_shuffle_epi32(half, 0xB1));
  return allHead & uint32_t(_mm_cvtsi128_si32(half)) & swizzleScalar(src + i * 4, dst + i, pixels - i);
}
#endif

}  // namespace

bool swizzleRgbaToBgra(const uint8_t* __restrict src, uint32_t* __restrict dst, size_t pixels, bool stream) {
#ifdef ZR_SWIZZLE_AVX2
  if (__builtin_cpu_supports("avx2")) {
    const uint32_t all = stream ? swizzleAvx2<true>(src, dst, pixels) : swizzleAvx2<false>(src, dst, pixels);
    return (all >> 24) == 0xFFu;
  }
#endif
  (void)stream;
  return (swizzleScalar(src, dst, pixels) >> 24) == 0xFFu;
}

namespace {

inline uint32_t blend(uint32_t p, uint32_t q, uint32_t f) {
  const uint32_t g = 256 - f;
  const uint32_t rb = ((((p & 0xFF00FFu) * g) + ((q & 0xFF00FFu) * f)) >> 8) & 0xFF00FFu;
  const uint32_t ag = ((((p >> 8) & 0xFF00FFu) * g) + (((q >> 8) & 0xFF00FFu) * f)) & 0xFF00FF00u;
  return rb | ag;
}

}  // namespace

namespace {

inline uint32_t toBgra(uint32_t v) { return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu); }

// `offset` is 0x80808080 for the permuting kernel's scratch row, which holds its bytes less 128.
void verticalScalar(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint32_t fy, uint32_t from,
                    uint32_t to, uint32_t* __restrict scratch, uint32_t offset = 0) {
  for (uint32_t x = from; x < to; ++x) {
    uint32_t a, b;
    std::memcpy(&a, top + size_t(x) * 4, 4);
    std::memcpy(&b, bottom + size_t(x) * 4, 4);
    scratch[x] = blend(a, b, fy) ^ offset;
  }
}

void horizontalScalar(const uint32_t* __restrict scratch, const uint32_t* __restrict x0,
                      const uint32_t* __restrict fx, size_t count, uint32_t* __restrict out, uint32_t offset = 0) {
  for (size_t i = 0; i < count; ++i)
    out[i] = toBgra(blend(scratch[x0[i]] ^ offset, scratch[x0[i] + 1] ^ offset, fx[i]));
}

#ifdef ZR_SWIZZLE_AVX2
// Both blends in 16-bit lanes, eight pixels at a time: the same arithmetic as `blend`.
__attribute__((target("avx2"))) inline __m256i blend8(__m256i p, __m256i q, __m256i fLo, __m256i fHi) {
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(256);
  const __m256i lo = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_sub_epi16(full, fLo)),
                       _mm256_mullo_epi16(_mm256_unpacklo_epi8(q, zero), fLo)),
      8);
  const __m256i hi = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_sub_epi16(full, fHi)),
                       _mm256_mullo_epi16(_mm256_unpackhi_epi8(q, zero), fHi)),
      8);
  return _mm256_packus_epi16(lo, hi);
}

__attribute__((target("avx2"))) void verticalAvx2(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                                                  uint32_t fy, uint32_t from, uint32_t to,
                                                  uint32_t* __restrict scratch) {
  const __m256i f = _mm256_set1_epi16(short(fy));
  uint32_t x = from;
  for (; x + 8 <= to; x += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + size_t(x) * 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + size_t(x) * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + x), blend8(a, b, f, f));
  }
  verticalScalar(top, bottom, fy, x, to, scratch);
}

// The pixels of sixteen (`lo`, then `hi`) at the given places, 0 to 15.
__attribute__((target("avx2"))) inline __m256i pick16(__m256i lo, __m256i hi, __m256i index, __m256i seven) {
  return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, index), _mm256_permutevar8x32_epi32(hi, index),
                            _mm256_cmpgt_epi32(index, seven));
}

__attribute__((target("avx2"))) void horizontalAvx2(const uint32_t* __restrict scratch,
                                                    const uint32_t* __restrict x0, const uint32_t* __restrict fx,
                                                    size_t count, uint32_t* __restrict out) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                         10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i seven = _mm256_set1_epi32(7), one = _mm256_set1_epi32(1);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint32_t base = x0[i];
    // Eight output pixels of a frame drawn smaller read at most sixteen neighbouring
    // columns: two loads and a permutation in place of a gather, which costs more
    // than the arithmetic on some processors.
    if (x0[i + 7] + 1 - base > 15) {
      horizontalScalar(scratch, x0 + i, fx + i, 8, out + i);
      continue;
    }
    const __m256i at = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + i)),
                                        _mm256_set1_epi32(int(base)));
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scratch + base));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scratch + base + 8));
    const __m256i p = pick16(lo, hi, at, seven), q = pick16(lo, hi, _mm256_add_epi32(at, one), seven);
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fx + i));
    // Each pixel's weight in the four 16-bit lanes of its channels.
    const __m256i w = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
    const __m256i v = blend8(p, q, _mm256_unpacklo_epi32(w, w), _mm256_unpackhi_epi32(w, w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(v, order));
  }
  horizontalScalar(scratch, x0 + i, fx + i, count - i, out + i);
}
#endif

}  // namespace

// The byte-permuting kernel's steps along a row. A wide step makes sixteen output pixels from
// a window of 32 blended columns from `base`, a narrow one eight; a step whose columns do not
// fit the window takes the portable loop for its eight pixels.
struct RowScaler::Group {
  enum Kind : uint8_t { wide, narrow, portable };
  uint32_t base = 0;
  uint32_t table = 0;  // into the scaler's tables
  Kind kind = portable;
};

// For each of (up to) two gathers of eight output pixels: `index` picks, for each output
// channel, the two columns' bytes side by side, already in B, G, R, A order; `weight` holds their
// weights. Steps with the same columns and weights share one table, so that a row's tables
// stay in the caches at the scales whose pattern repeats.
struct RowScaler::Table {
  alignas(64) uint8_t index[2][64] = {};
  alignas(64) uint8_t weight[2][64] = {};
};

namespace {

#ifdef ZR_SWIZZLE_AVX2
constexpr uint32_t kOffset = 0x80808080u;  // the permuting kernel keeps bytes less 128, as signed bytes

// The vertical blend as one multiply-add of byte pairs: with both rows less 128 as signed
// bytes, (a - 128) * (256 - f) + (b - 128) * f fits 16 bits, and its arithmetic shift by 8 is
// the blend less 128, exactly. Weight 0 is a copy.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void offsetVerticalAvx512(
    const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint32_t fy, uint32_t from, uint32_t to,
    uint32_t* __restrict scratch) {
  const __m512i flip = _mm512_set1_epi8(char(0x80));
  uint32_t x = from;
  if (fy == 0) {
    for (; x + 16 <= to; x += 16)
      _mm512_storeu_si512(scratch + x, _mm512_xor_si512(_mm512_loadu_si512(top + size_t(x) * 4), flip));
  } else {
    const __m512i w = _mm512_set1_epi16(short((256 - fy) | (fy << 8)));
    for (; x + 16 <= to; x += 16) {
      const __m512i a = _mm512_xor_si512(_mm512_loadu_si512(top + size_t(x) * 4), flip);
      const __m512i b = _mm512_xor_si512(_mm512_loadu_si512(bottom + size_t(x) * 4), flip);
      const __m512i lo = _mm512_srai_epi16(_mm512_maddubs_epi16(w, _mm512_unpacklo_epi8(a, b)), 8);
      const __m512i hi = _mm512_srai_epi16(_mm512_maddubs_epi16(w, _mm512_unpackhi_epi8(a, b)), 8);
      _mm512_storeu_si512(scratch + x, _mm512_packs_epi16(lo, hi));
    }
  }
  verticalScalar(top, bottom, fy, x, to, scratch, kOffset);
}

// A step's gathers, each blended by one multiply-add: each pixel's four channels, as 16-bit lanes.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) inline __m512i gather(__m512i lo, __m512i hi,
                                                                                           __m512i index,
                                                                                           __m512i weight) {
  return _mm512_srai_epi16(_mm512_maddubs_epi16(weight, _mm512_permutex2var_epi8(lo, index, hi)), 8);
}

// `Uniform`: every step of the row shares the first table, which then stays in registers (a
// scale whose pattern repeats every step, such as 2/3 or 1/2).
template <bool Stream, bool Uniform>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) void permutingHorizontal(
    const uint32_t* __restrict scratch, const RowScaler::Group* groups, size_t steps,
    const RowScaler::Table* tables, const uint32_t* __restrict x0, const uint32_t* __restrict fx, size_t count,
    uint32_t* __restrict out) {
  const __m512i flip = _mm512_set1_epi8(char(0x80));
  const __m256i flip256 = _mm256_set1_epi8(char(0x80));
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  __m512i index0 = _mm512_load_si512(tables[0].index[0]), index1 = _mm512_load_si512(tables[0].index[1]);
  __m512i weight0 = _mm512_load_si512(tables[0].weight[0]), weight1 = _mm512_load_si512(tables[0].weight[1]);
  size_t i = 0;
  for (size_t g = 0; g < steps; ++g) {
    const RowScaler::Group& group = groups[g];
    const uint32_t* window = scratch + group.base;
    if (group.kind == RowScaler::Group::portable) {
      horizontalScalar(scratch, x0 + i, fx + i, 8, out + i, kOffset);
      i += 8;
      continue;
    }
    const RowScaler::Table& table = tables[group.table];
    if constexpr (!Uniform) {
      index0 = _mm512_load_si512(table.index[0]);
      weight0 = _mm512_load_si512(table.weight[0]);
    }
    const __m512i lo = _mm512_loadu_si512(window), hi = _mm512_loadu_si512(window + 16);
    if (group.kind == RowScaler::Group::wide) {
      if constexpr (!Uniform) {
        index1 = _mm512_load_si512(table.index[1]);
        weight1 = _mm512_load_si512(table.weight[1]);
      }
      // The two gathers hold pixels 0, 1, 4, 5, ... and 2, 3, 6, 7, ...: the pack, which works
      // within each 128-bit lane, puts all sixteen in order.
      const __m512i pixels = _mm512_xor_si512(
          _mm512_packs_epi16(gather(lo, hi, index0, weight0), gather(lo, hi, index1, weight1)), flip);
      if (Stream && (reinterpret_cast<uintptr_t>(out + i) & 63) == 0)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out + i), pixels);
      else
        _mm512_storeu_si512(out + i, pixels);
      i += 16;
      continue;
    }
    const __m512i blended = gather(lo, hi, index0, weight0);
    // The pack works within each 128-bit lane: the even 64-bit parts hold the pixels in order.
    // (The zero-masked forms: the plain ones start from an undefined register, which one
    // compiler's headers make look uninitialised.)
    const __m512i packed = _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packs_epi16(blended, blended));
    const __m256i pixels = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, packed, 0), flip256);
    if constexpr (Stream)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), pixels);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
    i += 8;
  }
  if constexpr (Stream) _mm_sfence();
  horizontalScalar(scratch, x0 + i, fx + i, count - i, out + i, kOffset);
}

template <bool Stream>
void permutingHorizontal(const uint32_t* scratch, const std::vector<RowScaler::Group>& groups,
                         const std::vector<RowScaler::Table>& tables, const uint32_t* x0, const uint32_t* fx,
                         size_t count, uint32_t* out) {
  if (tables.empty())
    horizontalScalar(scratch, x0, fx, count, out, kOffset);
  else if (tables.size() == 1)
    permutingHorizontal<Stream, true>(scratch, groups.data(), groups.size(), tables.data(), x0, fx, count, out);
  else
    permutingHorizontal<Stream, false>(scratch, groups.data(), groups.size(), tables.data(), x0, fx, count, out);
}
#endif

// Fills gather `half` of `table` with output pixels `first` + slot(0..7) and answers the last
// column it reads, from `base`.
template <typename Slot>
uint32_t fillGather(RowScaler::Table& table, int half, const std::vector<uint32_t>& x0,
                    const std::vector<uint32_t>& fx, size_t first, uint32_t base, Slot slot) {
  // Output byte c of a pixel is the frame's byte kSource[c]: R, G, B, A become B, G, R, A.
  constexpr uint8_t kSource[4] = {2, 1, 0, 3};
  uint32_t last = 0;
  for (size_t s = 0; s < 8; ++s) {
    const size_t k = first + slot(s);
    const uint32_t f = fx[k];
    // Weight 0 takes the one column twice, at half weight each: 256 does not fit a byte.
    const uint32_t p = x0[k] - base, q = f ? p + 1 : p;
    last = std::max(last, q);
    for (int c = 0; c < 4; ++c) {
      const size_t at = (s * 4 + size_t(c)) * 2;
      table.index[half][at] = uint8_t((p * 4 + kSource[c]) & 127);
      table.index[half][at + 1] = uint8_t((q * 4 + kSource[c]) & 127);
      table.weight[half][at] = uint8_t(f ? 256 - f : 128);
      table.weight[half][at + 1] = uint8_t(f ? f : 128);
    }
  }
  return last;
}

void permutingGroups(const std::vector<uint32_t>& x0, const std::vector<uint32_t>& fx,
                     std::vector<RowScaler::Group>& groups, std::vector<RowScaler::Table>& tables) {
  std::map<std::array<uint8_t, sizeof(RowScaler::Table)>, uint32_t> known;
  auto add = [&](RowScaler::Group group, const RowScaler::Table& table) {
    std::array<uint8_t, sizeof(RowScaler::Table)> key;
    std::memcpy(key.data(), &table, key.size());
    const auto [it, added] = known.emplace(key, uint32_t(tables.size()));
    if (added) tables.push_back(table);
    group.table = it->second;
    groups.push_back(group);
  };
  const size_t count = x0.size();
  for (size_t i = 0; i + 8 <= count;) {
    RowScaler::Group group;
    RowScaler::Table table;
    if (i + 16 <= count) {
      group.base = *std::min_element(x0.begin() + std::ptrdiff_t(i), x0.begin() + std::ptrdiff_t(i + 16));
      // The first gather takes pixels 0, 1, 4, 5, ..., the second 2, 3, 6, 7, ...
      auto first = [](size_t s) { return s / 2 * 4 + s % 2; };
      auto second = [](size_t s) { return s / 2 * 4 + 2 + s % 2; };
      const uint32_t last = std::max(fillGather(table, 0, x0, fx, i, group.base, first),
                                     fillGather(table, 1, x0, fx, i, group.base, second));
      if (last < 32) {
        group.kind = RowScaler::Group::wide;
        add(group, table);
        i += 16;
        continue;
      }
      table = RowScaler::Table{};
    }
    group.base = *std::min_element(x0.begin() + std::ptrdiff_t(i), x0.begin() + std::ptrdiff_t(i + 8));
    const uint32_t last = fillGather(table, 0, x0, fx, i, group.base, [](size_t s) { return s; });
    group.kind = last < 32 ? RowScaler::Group::narrow : RowScaler::Group::portable;
    if (group.kind == RowScaler::Group::portable) table = RowScaler::Table{};
    add(group, table);
    i += 8;
  }
}

}  // namespace

bool runs(ScaleKernel kernel) {
#ifdef ZR_SWIZZLE_AVX2
  switch (kernel) {
    case ScaleKernel::portable:
      return true;
    case ScaleKernel::avx2:
      return __builtin_cpu_supports("avx2");
    case ScaleKernel::avx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vbmi");
  }
  return false;
#else
  return kernel == ScaleKernel::portable;
#endif
}

ScaleKernel bestScaleKernel() {
  for (ScaleKernel k : {ScaleKernel::avx512, ScaleKernel::avx2})
    if (runs(k)) return k;
  return ScaleKernel::portable;
}

RowScaler::RowScaler(std::vector<uint32_t> x0, std::vector<uint32_t> fx, uint32_t width, ScaleKernel kernel)
    : x0_(std::move(x0)), fx_(std::move(fx)), kernel_(runs(kernel) ? kernel : ScaleKernel::portable) {
  fx_.resize(x0_.size());
  // No column past the frame's last: the filters read the scratch row at x0 and just after it.
  for (uint32_t& x : x0_) x = std::min(x, width ? width - 1 : 0);
  if (!x0_.empty()) {
    from_ = *std::min_element(x0_.begin(), x0_.end());
    to_ = std::max(from_, std::min(*std::max_element(x0_.begin(), x0_.end()) + 2, width));
  }
  // 32 past the last column: the vector filters read a window of up to 32 columns at a time.
  scratch_.assign(size_t(to_) + 32, 0);
  if (kernel_ == ScaleKernel::avx512) permutingGroups(x0_, fx_, groups_, tables_);
}

RowScaler::~RowScaler() = default;
RowScaler::RowScaler(RowScaler&&) noexcept = default;
RowScaler& RowScaler::operator=(RowScaler&&) noexcept = default;

void RowScaler::scaleRow(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint32_t fy,
                         uint32_t* __restrict out, bool stream) {
  uint32_t* scratch = scratch_.data();
  const size_t count = x0_.size();
  switch (kernel_) {
#ifdef ZR_SWIZZLE_AVX2
    case ScaleKernel::avx512:
      offsetVerticalAvx512(top, bottom, fy, from_, to_, scratch);
      // A row starting on a 32-byte boundary is written around the caches, as frames are, when asked.
      if (stream && (reinterpret_cast<uintptr_t>(out) & 31) == 0)
        permutingHorizontal<true>(scratch, groups_, tables_, x0_.data(), fx_.data(), count, out);
      else
        permutingHorizontal<false>(scratch, groups_, tables_, x0_.data(), fx_.data(), count, out);
      return;
    case ScaleKernel::avx2:
      if (fy == 0)
        std::memcpy(scratch + from_, top + size_t(from_) * 4, size_t(to_ - from_) * 4);
      else
        verticalAvx2(top, bottom, fy, from_, to_, scratch);
      horizontalAvx2(scratch, x0_.data(), fx_.data(), count, out);
      return;
#endif
    default:
      if (fy == 0)
        std::memcpy(scratch + from_, top + size_t(from_) * 4, size_t(to_ - from_) * 4);
      else
        verticalScalar(top, bottom, fy, from_, to_, scratch);
      horizontalScalar(scratch, x0_.data(), fx_.data(), count, out);
  }
}

bool swizzleRgbaToBgra(const uint8_t* src, uint32_t* dst, size_t pixels) {
  constexpr size_t kStreamFrom = size_t{2} << 20;  // bytes
  return swizzleRgbaToBgra(src, dst, pixels, pixels * 4 >= kStreamFrom);
}

}  // namespace zr

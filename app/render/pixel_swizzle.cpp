#include "render/pixel_swizzle.h"

#include <cstring>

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

bool swizzleRgbaToBgra(const uint8_t* src, uint32_t* dst, size_t pixels) {
  constexpr size_t kStreamFrom = size_t{2} << 20;  // bytes
  return swizzleRgbaToBgra(src, dst, pixels, pixels * 4 >= kStreamFrom);
}

}  // namespace zr

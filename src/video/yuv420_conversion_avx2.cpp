// The AVX2 row-pair converter: 16 columns of two rows per step, the
// remaining columns on the scalar path. Built for any x86-64 CPU and only
// called where the CPU has AVX2.
#if defined(__x86_64__)

#include <immintrin.h>

#include "video/yuv420_fixed_point.h"
#include "video/yuv420_rows.h"

namespace vesk::yuv420 {
namespace {

#define VESK_AVX2 __attribute__((target("avx2")))

// Two 16-bit factors per 32-bit lane, for _mm256_madd_epi16.
VESK_AVX2 __m256i factorPair(int16_t low, int16_t high) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(low)) |
                           (static_cast<int32_t>(high) << 16));
}

struct Weights {
  __m256i lowBytes;  // selects B and R of each pixel, as 16-bit words
  __m256i lumaBR;
  __m256i lumaG;
  __m256i lumaBias;
  __m256i chromaBR;  // Cb's weights in even lanes, Cr's in odd ones
  __m256i chromaG;
  __m256i chromaBias;
};

VESK_AVX2 Weights weights() {
  const __m256i cbBR = factorPair(kCbB, kCbR);
  const __m256i crBR = factorPair(kCrB, kCrR);
  const __m256i cbG = factorPair(kCbG, 0);
  const __m256i crG = factorPair(kCrG, 0);
  return Weights{_mm256_set1_epi32(0x00FF00FF),
                 factorPair(kLumaB, kLumaR),
                 factorPair(kLumaG, 0),
                 _mm256_set1_epi32(kLumaBias),
                 _mm256_blend_epi32(cbBR, crBR, 0b10101010),
                 _mm256_blend_epi32(cbG, crG, 0b10101010),
                 _mm256_set1_epi32(kChromaBias)};
}

// Eight pixels split into 16-bit words: (B, R) and (G, padding) per 32-bit lane.
struct Channels {
  __m256i br;
  __m256i g;
};

VESK_AVX2 Channels channels(const uint8_t* pixels, const Weights& w) {
  const __m256i bgrx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  return Channels{_mm256_and_si256(bgrx, w.lowBytes), _mm256_srli_epi16(bgrx, 8)};
}

// The Y of eight pixels as 32-bit lanes. The padding's factor is zero.
VESK_AVX2 __m256i luma(const Channels& c, const Weights& w) {
  const __m256i sum =
      _mm256_add_epi32(_mm256_madd_epi16(c.br, w.lumaBR), _mm256_madd_epi16(c.g, w.lumaG));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, w.lumaBias), kLumaBits);
}

// Cb, Cr, Cb, Cr... of the four 2 × 2 blocks of eight columns of two rows.
VESK_AVX2 __m256i chroma(const Channels& top, const Channels& bottom, const Weights& w) {
  // Columns summed first, then each pixel's lane plus its neighbour's: both
  // lanes of a block hold the block's sums, one for Cb and one for Cr.
  const __m256i columnsBR = _mm256_add_epi16(top.br, bottom.br);
  const __m256i columnsG = _mm256_add_epi16(top.g, bottom.g);
  const __m256i blockBR =
      _mm256_add_epi16(columnsBR, _mm256_shuffle_epi32(columnsBR, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i blockG =
      _mm256_add_epi16(columnsG, _mm256_shuffle_epi32(columnsG, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(blockBR, w.chromaBR),
                                       _mm256_madd_epi16(blockG, w.chromaG));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, w.chromaBias), kChromaShift);
}

}  // namespace

VESK_AVX2 void convertRowPairAvx2(const RowPair& rows, int width) {
  const Weights w = weights();
  // The packs work within 128-bit lanes; these put the results back in order.
  const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m128i splitCbCr = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(rows.top + 4 * x + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(rows.bottom + 4 * x + kPrefetchBytes), _MM_HINT_T0);
    const Channels topLeft = channels(rows.top + 4 * x, w);
    const Channels topRight = channels(rows.top + 4 * x + 32, w);
    const Channels bottomLeft = channels(rows.bottom + 4 * x, w);
    const Channels bottomRight = channels(rows.bottom + 4 * x + 32, w);

    const __m256i topLuma = _mm256_packs_epi32(luma(topLeft, w), luma(topRight, w));
    const __m256i bottomLuma = _mm256_packs_epi32(luma(bottomLeft, w), luma(bottomRight, w));
    const __m256i lumaBytes =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(topLuma, bottomLuma), lumaOrder);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yTop + x), _mm256_castsi256_si128(lumaBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yBottom + x),
                     _mm256_extracti128_si256(lumaBytes, 1));

    const __m256i blocks = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(chroma(topLeft, bottomLeft, w), chroma(topRight, bottomRight, w)),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i cbcr = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm256_castsi256_si128(blocks), _mm256_extracti128_si256(blocks, 1)),
        splitCbCr);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), cbcr);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm_unpackhi_epi64(cbcr, cbcr));
  }
  convertRowPairScalar(rows, x, width);
}

}  // namespace vesk::yuv420

#endif

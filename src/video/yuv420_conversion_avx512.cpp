// The AVX-512 row-pair converter: 16 columns of two rows per step, the
// remaining columns on the scalar path. Built for any x86-64 CPU and only
// called where the CPU has AVX-512 F and BW.
#if defined(__x86_64__)

#include <immintrin.h>

#include "video/yuv420_fixed_point.h"
#include "video/yuv420_rows.h"

namespace vesk::yuv420 {
namespace {

#define VESK_AVX512 __attribute__((target("avx512f,avx512bw")))

// Every lane. GCC 12 warns about the unmasked forms of a shift, a shuffle and
// a narrowing used here (its headers start them from a deliberately
// uninitialised value); their zero-masked forms with every lane selected do
// the same and draw no warning.
constexpr __mmask16 kAllLanes = 0xFFFF;

// Two 16-bit factors per 32-bit lane, for _mm512_madd_epi16.
VESK_AVX512 __m512i factorPair(int16_t low, int16_t high) {
  return _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(low)) |
                           (static_cast<int32_t>(high) << 16));
}

struct Weights {
  __m512i lowBytes;  // selects B and R of each pixel, as 16-bit words
  __m512i lumaBR;
  __m512i lumaG;
  __m512i lumaBias;
  __m512i chromaBR;  // Cb's weights in even lanes, Cr's in odd ones
  __m512i chromaG;
  __m512i chromaBias;
};

VESK_AVX512 Weights weights() {
  constexpr __mmask16 oddLanes = 0xAAAA;
  return Weights{_mm512_set1_epi32(0x00FF00FF),
                 factorPair(kLumaB, kLumaR),
                 factorPair(kLumaG, 0),
                 _mm512_set1_epi32(kLumaBias),
                 _mm512_mask_blend_epi32(oddLanes, factorPair(kCbB, kCbR), factorPair(kCrB, kCrR)),
                 _mm512_mask_blend_epi32(oddLanes, factorPair(kCbG, 0), factorPair(kCrG, 0)),
                 _mm512_set1_epi32(kChromaBias)};
}

// Sixteen pixels split into 16-bit words: (B, R) and (G, padding) per 32-bit lane.
struct Channels {
  __m512i br;
  __m512i g;
};

VESK_AVX512 Channels channels(const uint8_t* pixels, const Weights& w) {
  const __m512i bgrx = _mm512_loadu_si512(pixels);
  return Channels{_mm512_and_si512(bgrx, w.lowBytes), _mm512_srli_epi16(bgrx, 8)};
}

// The Y of sixteen pixels as 32-bit lanes. The padding's factor is zero.
VESK_AVX512 __m512i luma(const Channels& c, const Weights& w) {
  const __m512i sum =
      _mm512_add_epi32(_mm512_madd_epi16(c.br, w.lumaBR), _mm512_madd_epi16(c.g, w.lumaG));
  return _mm512_maskz_srai_epi32(kAllLanes, _mm512_add_epi32(sum, w.lumaBias), kLumaBits);
}

// Each even 32-bit lane swapped with the odd one after it.
VESK_AVX512 __m512i swapNeighbours(__m512i lanes) {
  return _mm512_maskz_shuffle_epi32(kAllLanes, lanes, _MM_PERM_CDAB);
}

// Cb, Cr, Cb, Cr... of the eight 2 × 2 blocks of sixteen columns of two rows.
VESK_AVX512 __m512i chroma(const Channels& top, const Channels& bottom, const Weights& w) {
  // Columns summed first, then each pixel's lane plus its neighbour's: both
  // lanes of a block hold the block's sums, one for Cb and one for Cr.
  const __m512i columnsBR = _mm512_add_epi16(top.br, bottom.br);
  const __m512i columnsG = _mm512_add_epi16(top.g, bottom.g);
  const __m512i blockBR = _mm512_add_epi16(columnsBR, swapNeighbours(columnsBR));
  const __m512i blockG = _mm512_add_epi16(columnsG, swapNeighbours(columnsG));
  const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(blockBR, w.chromaBR),
                                       _mm512_madd_epi16(blockG, w.chromaG));
  return _mm512_maskz_srai_epi32(kAllLanes, _mm512_add_epi32(sum, w.chromaBias), kChromaShift);
}

}  // namespace

VESK_AVX512 void convertRowPairAvx512(const RowPair& rows, int width) {
  const Weights w = weights();
  const __m128i splitCbCr = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  // The narrowing to bytes truncates: every result is already within a byte.
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(rows.top + 4 * x + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(rows.bottom + 4 * x + kPrefetchBytes), _MM_HINT_T0);
    const Channels top = channels(rows.top + 4 * x, w);
    const Channels bottom = channels(rows.bottom + 4 * x, w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yTop + x),
                     _mm512_maskz_cvtepi32_epi8(kAllLanes, luma(top, w)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yBottom + x),
                     _mm512_maskz_cvtepi32_epi8(kAllLanes, luma(bottom, w)));
    const __m128i cbcr =
        _mm_shuffle_epi8(_mm512_maskz_cvtepi32_epi8(kAllLanes, chroma(top, bottom, w)), splitCbCr);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), cbcr);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm_unpackhi_epi64(cbcr, cbcr));
  }
  convertRowPairScalar(rows, x, width);
}

}  // namespace vesk::yuv420

#endif

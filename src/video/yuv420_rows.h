#pragma once
// The row-pair converters behind convertBgrxToYuv420: each turns two picture
// rows into two Y rows and one row of U and V.

#include <cstdint>

namespace vesk::yuv420 {

// For a last, odd row, bottom is top and yBottom is yTop: the row is repeated
// and its Y written twice, with the same values.
struct RowPair {
  const uint8_t* top;
  const uint8_t* bottom;
  uint8_t* yTop;
  uint8_t* yBottom;
  uint8_t* u;
  uint8_t* v;
};

// The reference, from the even column firstColumn to the end of the rows.
void convertRowPairScalar(const RowPair& rows, int firstColumn, int width);

#if defined(__x86_64__)
// How far ahead in each source row the SIMD paths ask for memory: the
// hardware alone keeps them waiting on large pictures (at 3840 × 2160, this
// halves the time). A prefetch never faults, even past the picture's end.
inline constexpr int kPrefetchBytes = 2048;

// Needs AVX2.
void convertRowPairAvx2(const RowPair& rows, int width);
// Needs AVX-512 F and BW.
void convertRowPairAvx512(const RowPair& rows, int width);
#endif

}  // namespace vesk::yuv420

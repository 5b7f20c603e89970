/*
 * Converts a BGRX picture to Y, U and V planes two rows at a time, on a code path chosen at run
 * time. The conversion points a RowPair into the source and the planes for each pair of rows and
 * hands it to the chosen path's converter. Without a given path it takes the last one the CPU
 * supports. The SIMD converters finish their leftover columns on the scalar one here.
 */
#include "video/yuv420_conversion.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "video/yuv420_fixed_point.h"
#include "video/yuv420_rows.h"

namespace vesk {
namespace yuv420 {

// firstColumn must be even, or blocks would straddle two chroma samples. When it has reached
// width, as after a SIMD run with no remainder, nothing is written.
void convertRowPairScalar(const RowPair& rows, int firstColumn, int width) {
  for (int x = firstColumn; x < width; x += 2) {
    // An odd last column is repeated to fill its block.
    const int right = std::min(x + 1, width - 1);
    const uint8_t* pixels[4] = {rows.top + 4 * x, rows.top + 4 * right, rows.bottom + 4 * x,
                                rows.bottom + 4 * right};
    int sumB = 0;
    int sumG = 0;
    int sumR = 0;
    for (const uint8_t* pixel : pixels) {
      sumB += pixel[0];
      sumG += pixel[1];
      sumR += pixel[2];
    }
    rows.yTop[x] = luma(pixels[0][0], pixels[0][1], pixels[0][2]);
    rows.yBottom[x] = luma(pixels[2][0], pixels[2][1], pixels[2][2]);
    if (right != x) {
      rows.yTop[right] = luma(pixels[1][0], pixels[1][1], pixels[1][2]);
      rows.yBottom[right] = luma(pixels[3][0], pixels[3][1], pixels[3][2]);
    }
    // The sums go in undivided, since kChromaShift includes the division by 4. At width 5 the last
    // block has x = 4, counts column 4 twice and fills u[2] and v[2].
    rows.u[x / 2] = cb(sumB, sumG, sumR);
    rows.v[x / 2] = cr(sumB, sumG, sumR);
  }
}

}  // namespace yuv420

namespace {

#if defined(__x86_64__)
bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
bool cpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#else
bool cpuHasAvx2() { return false; }
bool cpuHasAvx512() { return false; }
#endif

void convertRowPair(ConversionPath path, const yuv420::RowPair& rows, int width) {
#if defined(__x86_64__)
  if (path == ConversionPath::avx2) return yuv420::convertRowPairAvx2(rows, width);
  if (path == ConversionPath::avx512) return yuv420::convertRowPairAvx512(rows, width);
#endif
  yuv420::convertRowPairScalar(rows, 0, width);
}

}  // namespace

// Keep the order: fastestConversionPath takes the last entry, and scalar's presence means there is
// one.
std::vector<ConversionPath> supportedConversionPaths() {
  std::vector<ConversionPath> paths{ConversionPath::scalar};
  if (cpuHasAvx2()) paths.push_back(ConversionPath::avx2);
  if (cpuHasAvx512()) paths.push_back(ConversionPath::avx512);
  return paths;
}

ConversionPath fastestConversionPath() {
  static const ConversionPath fastest = supportedConversionPaths().back();
  return fastest;
}

const char* conversionPathName(ConversionPath path) {
  switch (path) {
    case ConversionPath::scalar:
      return "scalar";
    case ConversionPath::avx2:
      return "avx2";
    case ConversionPath::avx512:
      return "avx512";
  }
  return "unknown";
}

void convertBgrxToYuv420(const BgrxPicture& picture, const Yuv420Planes& out) {
  convertBgrxToYuv420(fastestConversionPath(), picture, out);
}

void convertBgrxToYuv420(ConversionPath path, const BgrxPicture& picture, const Yuv420Planes& out) {
  assert(picture.stride >= 4 * picture.width);
  for (int row = 0; row < picture.height; row += 2) {
    // An odd last row is repeated to fill its blocks, and its Y written twice.
    const int below = std::min(row + 1, picture.height - 1);
    // Widening before the multiplication keeps the byte offset from overflowing int on large
    // pictures.
    const auto source = [&](int r) {
      return picture.bytes + static_cast<std::ptrdiff_t>(r) * picture.stride;
    };
    const auto luma = [&](int r) { return out.y + static_cast<std::ptrdiff_t>(r) * out.yStride; };
    const std::ptrdiff_t chromaRow = row / 2;
    // At height 5 the last pass has row and below both 4, so the two source and Y pointers
    // coincide, and chroma goes to row 2.
    const yuv420::RowPair rows{source(row),
                               source(below),
                               luma(row),
                               luma(below),
                               out.u + chromaRow * out.uStride,
                               out.v + chromaRow * out.vStride};
    convertRowPair(path, rows, picture.width);
  }
}

}  // namespace vesk

#pragma once
// Colour conversion of captured pictures for the encoder: 32-bit BGRX (full
// range sRGB, the fourth byte padding) into BT.709 limited-range yuv420p
// (Y 16–235, Cb/Cr 16–240). Each chroma sample is computed from the average
// colour of its 2 × 2 block; an odd last column or row is repeated to fill
// its block. Fixed-point integer maths: every path gives the same bytes.

#include <cstdint>
#include <vector>

namespace vesk {

// A picture to convert: rows `stride` bytes apart (at least 4 × width). Only
// the 4 × width bytes of each row are read, so the picture may end exactly at
// the end of its memory.
struct BgrxPicture {
  const uint8_t* bytes = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

// Where the conversion goes: Y is width × height, U and V are
// ceil(width / 2) × ceil(height / 2). Nothing outside those samples is written.
struct Yuv420Planes {
  uint8_t* y = nullptr;
  int yStride = 0;
  uint8_t* u = nullptr;
  int uStride = 0;
  uint8_t* v = nullptr;
  int vStride = 0;
};

// The implementations; `scalar` is the reference the others match byte for byte.
enum class ConversionPath { scalar, avx2, avx512 };

// The paths this CPU runs, the reference first and the fastest last.
std::vector<ConversionPath> supportedConversionPaths();

// The path convertBgrxToYuv420 takes on this CPU.
ConversionPath fastestConversionPath();

const char* conversionPathName(ConversionPath path);

// Converts the whole picture on the fastest path.
void convertBgrxToYuv420(const BgrxPicture& picture, const Yuv420Planes& out);

// The same on a given path, which must be one of supportedConversionPaths().
void convertBgrxToYuv420(ConversionPath path, const BgrxPicture& picture, const Yuv420Planes& out);

}  // namespace vesk

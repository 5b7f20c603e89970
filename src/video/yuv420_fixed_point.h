#pragma once
// The fixed-point BT.709 formulas every conversion path computes, in the same
// integer steps, so that all of them give the same bytes. The weights are
// signed 16-bit factors, as SIMD multiply-add instructions take them.

#include <cstdint>

namespace vesk::yuv420 {

// BT.709 luma weights.
inline constexpr double kRedWeight = 0.2126;
inline constexpr double kBlueWeight = 0.0722;
inline constexpr double kGreenWeight = 1 - kRedWeight - kBlueWeight;
// Full-range input into limited range: 219 luma steps, 224 chroma steps.
inline constexpr double kLumaRange = 219.0 / 255.0;
inline constexpr double kChromaRange = 224.0 / 255.0;

// Luma weights are below 1 and chroma weights below 0.5: these fraction bits
// keep each of them in a signed 16-bit factor.
inline constexpr int kLumaBits = 15;
inline constexpr int kChromaBits = 16;

constexpr int16_t fixedPoint(double weight, int bits) {
  const double scaled = weight * (1 << bits);
  return static_cast<int16_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

inline constexpr int16_t kLumaR = fixedPoint(kRedWeight * kLumaRange, kLumaBits);
inline constexpr int16_t kLumaG = fixedPoint(kGreenWeight * kLumaRange, kLumaBits);
inline constexpr int16_t kLumaB = fixedPoint(kBlueWeight * kLumaRange, kLumaBits);
// 16 plus one half, for rounding.
inline constexpr int32_t kLumaBias = (16 << kLumaBits) + (1 << (kLumaBits - 1));

// The green weights make each row sum to zero, so that greys get exactly 128.
inline constexpr int16_t kCbR =
    fixedPoint(-kRedWeight / (2 * (1 - kBlueWeight)) * kChromaRange, kChromaBits);
inline constexpr int16_t kCbB = fixedPoint(0.5 * kChromaRange, kChromaBits);
inline constexpr int16_t kCbG = static_cast<int16_t>(-(kCbR + kCbB));
inline constexpr int16_t kCrR = fixedPoint(0.5 * kChromaRange, kChromaBits);
inline constexpr int16_t kCrB =
    fixedPoint(-kBlueWeight / (2 * (1 - kRedWeight)) * kChromaRange, kChromaBits);
inline constexpr int16_t kCrG = static_cast<int16_t>(-(kCrR + kCrB));
// Chroma is computed from the sum of the four pixels of a 2 × 2 block, which
// is the average times 4: two more bits to shift away, and no rounding before.
inline constexpr int kChromaShift = kChromaBits + 2;
// 128 plus one half, for rounding.
inline constexpr int32_t kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

// The weights and biases keep Y within 16–235 and Cb/Cr within 16–240, so no
// result needs clamping (in SIMD, the saturating packs never saturate).
inline uint8_t luma(int b, int g, int r) {
  return static_cast<uint8_t>((kLumaB * b + kLumaG * g + kLumaR * r + kLumaBias) >> kLumaBits);
}

// sumB, sumG, sumR: the sums of the four pixels of a block.
inline uint8_t cb(int sumB, int sumG, int sumR) {
  return static_cast<uint8_t>((kCbB * sumB + kCbG * sumG + kCbR * sumR + kChromaBias) >>
                              kChromaShift);
}

inline uint8_t cr(int sumB, int sumG, int sumR) {
  return static_cast<uint8_t>((kCrB * sumB + kCrG * sumG + kCrR * sumR + kChromaBias) >>
                              kChromaShift);
}

}  // namespace vesk::yuv420

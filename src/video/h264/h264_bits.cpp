/*
 * Reads and writes H.264 fields one bit at a time. Both classes build their Exp-Golomb codes on
 * their own fixed-width bits(), which alone moves the position, and the signed codes map onto the
 * unsigned ones. The reader's failure state passes through the same path: once ok_ is false,
 * bits() refuses every read.
 */
#include "video/h264/h264_bits.h"

#include <bit>

namespace vesk {

namespace {

// Position 10 is in byte 1, shifted right by 5: the third bit from the top.
bool bitAt(std::span<const uint8_t> bytes, size_t position) {
  return (bytes[position / 8] >> (7 - position % 8)) & 1;
}

}  // namespace

uint32_t BitReader::bits(int count) {
  // The whole range is checked before any bit is taken, so a refused read leaves the position
  // where it was.
  if (!ok_ || count < 0 || count > 32 || position_ + count > bytes_.size() * 8) {
    ok_ = false;
    return 0;
  }
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 1) | (bitAt(bytes_, position_++) ? 1 : 0);
  return value;
}

uint32_t BitReader::ue() {
  int leadingZeros = 0;
  while (ok_ && !bits(1)) {
    // 32 leading zeros would code a value beyond 32 bits: no encoder writes that.
    if (++leadingZeros == 32) ok_ = false;
  }
  if (!ok_) return 0;
  // 00101 has two leading zeros and the suffix 01, giving 4 - 1 + 1 = 4.
  const uint32_t suffix = bits(leadingZeros);
  if (!ok_) return 0;
  return static_cast<uint32_t>((uint64_t{1} << leadingZeros) - 1 + suffix);
}

int32_t BitReader::se() {
  const uint32_t code = ue();
  // 1, 2, 3, 4 ... code +1, -1, +2, -2 ...
  if (code % 2) return static_cast<int32_t>((uint64_t{code} + 1) / 2);
  return -static_cast<int32_t>(code / 2);
}

bool BitReader::moreRbspData() const {
  if (!ok_) return false;
  size_t last = bytes_.size();
  while (last > 0 && bytes_[last - 1] == 0) --last;
  if (last == 0) return false;
  // The stop bit is the last one bit; anything before it is data.
  const size_t stopBit = last * 8 - 1 - std::countr_zero(bytes_[last - 1]);
  return position_ < stopBit;
}

void BitWriter::bits(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    // A new byte starts only when a bit needs it, so bits() with a count of 0 adds nothing.
    if (position_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (position_ % 8));
    ++position_;
  }
}

void BitWriter::ue(uint32_t value) {
  // value + 1 in binary, after as many zeros as it has digits after the first.
  const uint64_t code = uint64_t{value} + 1;
  // For value 4 the code is 101, three digits, so two zeros go before it: 00101.
  const int digits = std::bit_width(code);
  bits(0, digits - 1);
  bits(static_cast<uint32_t>(code), digits);
}

void BitWriter::se(int32_t value) {
  // Widened so that doubling cannot overflow: 3 becomes 5, and -3 becomes 6.
  const int64_t wide = value;
  ue(static_cast<uint32_t>(wide > 0 ? 2 * wide - 1 : -2 * wide));
}

void BitWriter::trailingBits() {
  bits(1, 1);
  while (position_ % 8) bits(0, 1);
}

void overwriteBits(std::span<uint8_t> bytes, size_t offset, int count, uint32_t value) {
  for (int i = 0; i < count; ++i) {
    const size_t position = offset + i;
    const auto mask = static_cast<uint8_t>(0x80 >> (position % 8));
    if ((value >> (count - 1 - i)) & 1) {
      bytes[position / 8] |= mask;
    } else {
      bytes[position / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

}  // namespace vesk

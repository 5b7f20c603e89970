#pragma once
// Bit-level reading and writing of H.264 syntax elements: fixed-width fields
// and Exp-Golomb codes, most significant bit first, on RBSP bytes (emulation
// prevention already removed; see h264_nal.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

// Reads fields in order. A read past the end or a malformed code makes the
// reader fail for good: that read and every later one give 0, and ok() turns
// false, so a parser checks once at the end instead of after every field.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint32_t bits(int count);  // u(n), 0 <= count <= 32
  bool flag() { return bits(1) != 0; }
  uint32_t ue();  // ue(v), 0 ... 2^32 - 2
  int32_t se();   // se(v)

  size_t position() const { return position_; }  // bits read so far
  bool ok() const { return ok_; }
  // more_rbsp_data(): whether anything but rbsp_trailing_bits (and zero
  // padding after them) is left.
  bool moreRbspData() const;

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

// Appends fields; the last byte is zero-padded until more bits arrive.
class BitWriter {
 public:
  void bits(uint32_t value, int count);  // u(n): the low `count` bits of value, 0 <= count <= 32
  void flag(bool value) { bits(value ? 1 : 0, 1); }
  void ue(uint32_t value);  // value <= 2^32 - 2
  void se(int32_t value);   // value > INT32_MIN
  void trailingBits();      // rbsp_trailing_bits: a one, then zeros up to the byte boundary

  size_t position() const { return position_; }  // bits written so far
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// Replaces `count` bits (0 <= count <= 32) starting at bit `offset` with the
// low bits of `value`, leaving every other bit alone; the bits must lie
// inside `bytes`.
void overwriteBits(std::span<uint8_t> bytes, size_t offset, int count, uint32_t value);

}  // namespace vesk

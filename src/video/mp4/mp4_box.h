#pragma once
// The box syntax of MPEG-4 files (ISO/IEC 14496-12): finding the boxes in a
// run of bytes, reading and writing big-endian fields, and building boxes
// whose sizes are known only at their end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vesk {

struct Mp4Box {
  char type[4] = {};
  std::uint64_t offset = 0;  // of its first byte, in the bytes it was found in
  std::uint64_t size = 0;    // header included
  std::uint32_t header = 8;  // 16 with a 64-bit size

  bool is(std::string_view fourcc) const { return fourcc == std::string_view(type, 4); }
  std::uint64_t bodyOffset() const { return offset + header; }
};

// The box whose header starts `header` (its first 8 or 16 bytes are enough),
// found at `offset`, with `room` bytes from there to the end of what holds it;
// nothing when the header cannot be read or the box does not fit the room.
std::optional<Mp4Box> boxAt(std::span<const std::uint8_t> header, std::uint64_t offset,
                            std::uint64_t room);

// The boxes that follow each other in `bytes`, up to the first one that does
// not fit.
struct BoxList {
  std::vector<Mp4Box> boxes;
  bool whole = true;  // every byte belongs to a whole box
};
BoxList boxesIn(std::span<const std::uint8_t> bytes);

// The body of a box found in `bytes`.
std::span<const std::uint8_t> bodyOf(std::span<const std::uint8_t> bytes, const Mp4Box& box);
// The whole box, header included.
std::span<const std::uint8_t> wholeOf(std::span<const std::uint8_t> bytes, const Mp4Box& box);
// The first child of that type, if any.
std::optional<Mp4Box> childOf(std::span<const std::uint8_t> body, std::string_view type);

// Reads big-endian fields in order; a read past the end gives 0 and makes
// ok() false for good.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t read(std::size_t count);  // 1 to 8 bytes
  std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
  std::uint64_t u64() { return read(8); }
  void skip(std::size_t count);
  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Appends boxes and big-endian fields; a box's size is set when it ends.
class BoxWriter {
 public:
  void begin(std::string_view type);  // a box with a 32-bit size
  void end();                         // the innermost box begun
  void fullBox(std::string_view type, std::uint8_t version, std::uint32_t flags) {
    begin(type);
    u32(static_cast<std::uint32_t>(version) << 24 | (flags & 0xFFFFFF));
  }
  void write(std::uint64_t value, std::size_t count);
  void u32(std::uint32_t value) { write(value, 4); }
  void u64(std::uint64_t value) { write(value, 8); }
  void bytes(std::span<const std::uint8_t> more);

  const std::vector<std::uint8_t>& data() const { return data_; }
  std::vector<std::uint8_t> take() { return std::move(data_); }

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::size_t> open_;  // where each open box starts
};

}  // namespace vesk

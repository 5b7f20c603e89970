/*
 * Walks runs of box headers and builds new ones. boxAt decodes one header and checks it against
 * the room it has, boxesIn chains such calls, and childOf searches that list. FieldReader stops
 * for good at the first short read, while BoxWriter keeps a stack of open boxes.
 */
#include "video/mp4/mp4_box.h"

#include <cstring>

namespace vesk {

std::optional<Mp4Box> boxAt(std::span<const std::uint8_t> header, std::uint64_t offset,
                            std::uint64_t room) {
  FieldReader fields(header);
  Mp4Box box;
  box.offset = offset;
  box.size = fields.u32();
  const std::uint32_t type = fields.u32();
  // The type was read as one big-endian number, so the top byte comes first: 0x6D6F6F76 becomes
  // "moov".
  for (int i = 0; i < 4; ++i) box.type[i] = static_cast<char>(type >> (24 - 8 * i));
  if (box.size == 1) {
    box.size = fields.u64();
    box.header = 16;
  } else if (box.size == 0) {
    box.size = room;  // up to the end
  }
  // The lower bound makes boxesIn move at least 8 bytes a turn and keeps the subtraction in bodyOf
  // from wrapping.
  if (!fields.ok() || box.size < box.header || box.size > room) return std::nullopt;
  return box;
}

BoxList boxesIn(std::span<const std::uint8_t> bytes) {
  BoxList list;
  std::uint64_t at = 0;
  while (at < bytes.size()) {
    const auto box = boxAt(bytes.subspan(at), at, bytes.size() - at);
    if (!box) {
      list.whole = false;
      break;
    }
    list.boxes.push_back(*box);
    at += box->size;
  }
  return list;
}

// The box's offset must count from the start of this same `bytes`.
std::span<const std::uint8_t> bodyOf(std::span<const std::uint8_t> bytes, const Mp4Box& box) {
  return bytes.subspan(box.bodyOffset(), box.size - box.header);
}

std::span<const std::uint8_t> wholeOf(std::span<const std::uint8_t> bytes, const Mp4Box& box) {
  return bytes.subspan(box.offset, box.size);
}

std::optional<Mp4Box> childOf(std::span<const std::uint8_t> body, std::string_view type) {
  for (const Mp4Box& box : boxesIn(body).boxes) {
    if (box.is(type)) return box;
  }
  return std::nullopt;
}

std::uint64_t FieldReader::read(std::size_t count) {
  // position_ never passes the end, so the subtraction cannot wrap.
  if (!ok_ || count > bytes_.size() - position_) {
    ok_ = false;
    return 0;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes_[position_ + i];
  position_ += count;
  return value;
}

void FieldReader::skip(std::size_t count) {
  if (!ok_ || count > bytes_.size() - position_) {
    ok_ = false;
    return;
  }
  position_ += count;
}

void BoxWriter::begin(std::string_view type) {
  open_.push_back(data_.size());
  // Holds the place of the size, which end() fills in.
  u32(0);
  data_.insert(data_.end(), type.begin(), type.end());
}

void BoxWriter::end() {
  const std::size_t start = open_.back();
  open_.pop_back();
  const std::uint64_t size = data_.size() - start;
  for (int i = 0; i < 4; ++i) data_[start + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

// Only the low `count` bytes are kept: 0x0102 in 4 bytes is 00 00 01 02.
void BoxWriter::write(std::uint64_t value, std::size_t count) {
  for (std::size_t i = count; i-- > 0;)
    data_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void BoxWriter::bytes(std::span<const std::uint8_t> more) {
  data_.insert(data_.end(), more.begin(), more.end());
}

}  // namespace vesk

#include "platform/mp4/mp4_boxes.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vesk {
namespace {

uint64_t bigEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

TopLevelBoxes scanTopLevelBoxes(int64_t size, const ReadAt& read) {
  TopLevelBoxes found;
  int64_t at = 0;
  std::array<uint8_t, 16> header{};
  while (size - at >= 8) {
    const size_t got = read(at, header);
    if (got < 8) break;
    int64_t boxSize = static_cast<int64_t>(bigEndian(header.data(), 4));
    if (boxSize == 1) {  // a 64-bit size follows the type
      if (got < 16) break;
      const uint64_t large = bigEndian(header.data() + 8, 8);
      if (large > static_cast<uint64_t>(INT64_MAX)) break;
      boxSize = static_cast<int64_t>(large);
    } else if (boxSize == 0) {
      break;  // "up to the end of the file": the muxer never writes it, a cut file may hold it
    }
    if (boxSize < 8 || boxSize > size - at) break;
    if (std::memcmp(header.data() + 4, "moov", 4) == 0) found.hasMovie = true;
    if (std::memcmp(header.data() + 4, "mfra", 4) == 0) found.hasIndex = true;
    at += boxSize;
    found.wholeEnd = at;
  }
  return found;
}

}  // namespace vesk

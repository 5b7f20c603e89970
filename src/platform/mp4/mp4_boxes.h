#pragma once
// The top-level boxes of an MPEG-4 file, read from their headers alone: how
// far the file holds whole boxes, which an abrupt end may have cut short.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vesk {

struct TopLevelBoxes {
  int64_t wholeEnd = 0;   // where the last whole box ends
  bool hasMovie = false;  // a whole moov
  bool hasIndex = false;  // a whole mfra: the muxer finished the file
};

// Reads up to `into.size()` bytes at `offset`; the count read.
using ReadAt = std::function<size_t(int64_t offset, std::span<uint8_t> into)>;

// Walks the boxes of a file of `size` bytes from its start.
TopLevelBoxes scanTopLevelBoxes(int64_t size, const ReadAt& read);

}  // namespace vesk

/*
 * Builds small MP4 files in memory and checks how far a scan finds them made of whole boxes, and
 * whether a whole moov or mfra is among these. The box builders produce headers with filler
 * payloads, which are joined into complete files and then cut or padded to mimic a recording that
 * was interrupted. The scanner sees the bytes through a read callback, so no file on disk is
 * involved.
 */
#include "platform/mp4/mp4_boxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;

// The big-endian size counts the 8 header bytes too: a payload of 24 gives a box of 32.
Bytes box(const char* type, size_t payload) {
  const size_t size = 8 + payload;
  Bytes bytes = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
  bytes.insert(bytes.end(), type, type + 4);
  bytes.resize(size, 0xab);
  return bytes;
}

// A box with a 64-bit size.
Bytes largeBox(const char* type, size_t payload) {
  const uint64_t size = 16 + payload;
  // A 32-bit size of 1 says that the real size follows the type in 8 bytes, so the header takes 16
  // bytes and a payload of 300 makes a box of 316.
  Bytes bytes = {0, 0, 0, 1};
  bytes.insert(bytes.end(), type, type + 4);
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(uint8_t(size >> shift));
  bytes.resize(size, 0xcd);
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TopLevelBoxes scan(const Bytes& file) {
  return scanTopLevelBoxes(static_cast<int64_t>(file.size()),
                           [&](int64_t offset, std::span<uint8_t> into) {
                             const size_t from = static_cast<size_t>(offset);
                             // Near the end fewer bytes are copied than asked for, and the count
                             // returned tells the scanner so. The offset must not lie past the
                             // end, since the subtraction is unsigned.
                             const size_t n = std::min(into.size(), file.size() - from);
                             std::memcpy(into.data(), file.data() + from, n);
                             return n;
                           });
}

TEST(Mp4BoxesTest, FindsWhereTheWholeBoxesEnd) {
  const Bytes header = join({box("ftyp", 24), box("moov", 600)});
  const Bytes fragment = join({box("moof", 100), box("mdat", 5000)});
  const Bytes large = join({box("moof", 100), largeBox("mdat", 300)});
  const Bytes finished = join({header, fragment, large, box("mfra", 60)});
  struct Case {
    const char* name;
    Bytes file;
    size_t wholeEnd;
    bool movie;
    bool index;
  };
  // The header is 32 + 608 = 640 bytes, and each moof is 108. Cutting 161 bytes off the finished
  // file removes the 68 of the mfra and 93 of the large mdat, so the whole part ends after the
  // moof before it.
  const Case cases[] = {
      {"finished", finished, finished.size(), true, true},
      {"header only", header, header.size(), true, false},
      {"a fragment cut in its mdat",
       Bytes(finished.begin(), finished.begin() + header.size() + 4000), header.size() + 108, true,
       false},
      {"cut in a box's size", Bytes(finished.begin(), finished.begin() + header.size() + 3),
       header.size(), true, false},
      {"a large mdat cut short", Bytes(finished.begin(), finished.end() - 61 - 100),
       header.size() + fragment.size() + 108, true, false},
      {"header cut short", Bytes(header.begin(), header.end() - 1), 32, false, false},
      {"zeros after a power cut", join({header, fragment, Bytes(4096, 0)}),
       header.size() + fragment.size(), true, false},
      {"empty", {}, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TopLevelBoxes found = scan(c.file);
    EXPECT_EQ(found.wholeEnd, static_cast<int64_t>(c.wholeEnd));
    EXPECT_EQ(found.hasMovie, c.movie);
    EXPECT_EQ(found.hasIndex, c.index);
  }
}

}  // namespace
}  // namespace vesk

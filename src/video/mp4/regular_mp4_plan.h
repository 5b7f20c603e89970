#pragma once
// How a fragmented MP4 of one track (as our writer leaves it: ftyp, a moov
// with no samples and mvex, moof + mdat pairs, an mfra) becomes a regular MP4
// in place, without moving a byte of video, in two writes:
//
// 1. a full moov that indexes every sample where it lies is appended; readers
//    still take the first moov and its fragments, and skip the duplicate;
// 2. the old moov's header becomes that of one mdat reaching from there to
//    the new moov (8 bytes, or 16 with a 64-bit size), so the old header, the
//    fragments and their index are all media data no reader looks into:
//    ftyp, mdat, moov, the classic layout.
//
// Renaming the old header alone would not do: readers refuse moofs met before
// any movie (ffmpeg fails to open the file), and renaming the moofs first
// leaves a movie with no frames until the header is renamed. The second
// write lies within the file's first 512 bytes, a sector a crash writes
// whole or not at all; each write is on disk before the next, so the file
// plays whenever the process ends.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

namespace vesk {

struct FileWrite {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  bool syncAfter = false;  // on disk before any later write
};

// Fills `into` with the file's bytes at `offset`, or fails.
using ReadFileBytes = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The writes, in order, for a file of `size` bytes; none when it is regular
// already or holds no sample. Fails when the file is not such a fragmented
// MP4 or its boxes do not cover it exactly.
Result<std::vector<FileWrite>> planRegularMp4(std::uint64_t size, const ReadFileBytes& read);

}  // namespace vesk

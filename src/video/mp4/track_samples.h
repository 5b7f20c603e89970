#pragma once
// The samples of a fragmented MP4's one track, gathered from its movie
// fragments (moof: tfhd, tfdt, trun) into what a regular MP4's sample table
// holds: each sample's size, duration, sync flag and composition offset, and
// the runs of samples stored together (chunks) with their file offsets.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace vesk {

// The track's defaults from the movie's mvex/trex, for fragments that give none.
struct TrackDefaults {
  std::uint32_t trackID = 0;
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

// Reads the trex of the track from a moov's body; fails when the movie is
// not fragmented (no mvex) or has more than one track.
Result<TrackDefaults> trackDefaultsOf(std::span<const std::uint8_t> moovBody);

struct TrackSamples {
  struct Chunk {
    std::uint64_t offset = 0;  // in the file
    std::uint32_t samples = 0;
  };
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> durations;          // media time scale
  std::vector<std::int64_t> compositionOffsets;  // one a sample
  std::vector<bool> sync;
  std::vector<Chunk> chunks;
  std::uint64_t decodeEnd = 0;  // the decode time after the last sample

  std::size_t count() const { return sizes.size(); }
  std::uint64_t totalDuration() const;
};

// Adds the samples of one moof found at `offset` in the file. A fragment that
// starts later than the samples before it end (tfdt) lengthens the last of
// them, so every sample keeps its time. Fails on a fragment of another track
// or one that cannot be read.
Status addFragment(TrackSamples& samples, std::span<const std::uint8_t> moof, std::uint64_t offset,
                   const TrackDefaults& defaults);

}  // namespace vesk

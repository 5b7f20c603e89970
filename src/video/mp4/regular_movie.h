#pragma once
// The movie box (moov) of a regular MP4 made from a fragmented one's: the
// header's boxes as they are (track header, sample description, user data),
// its fragment defaults (mvex) left out, the durations set, and a sample
// table that indexes every sample where the fragments stored it. Offsets
// past 4 GiB make the chunk offsets 64-bit (co64); durations past 32 bits
// make their headers version 1.
//
// Index bytes a sample: 4 (stsz), plus 8 for composition offsets when there
// are any (ctts, runs merged), plus 4 a sync sample (stss, omitted when
// every sample is one); chunk offsets and runs cost 4 or 8 and 12 bytes a
// fragment; constant durations cost one entry.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "video/mp4/track_samples.h"

namespace vesk {

// `moov` is the fragmented file's whole moov box.
Result<std::vector<std::uint8_t>> regularMovieBox(std::span<const std::uint8_t> moov,
                                                  const TrackSamples& samples);

}  // namespace vesk

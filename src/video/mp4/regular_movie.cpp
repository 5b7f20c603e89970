/*
 * Builds a new moov box by walking the old one. Nested child writers go down from moov through
 * trak, mdia and minf to stbl; at each level rewrite() copies the children that the writer does
 * not claim. Headers that carry a duration are written anew, and the sample table is generated
 * from TrackSamples. All output goes to one BoxWriter, which is given up only if the whole walk
 * succeeds and a table was written.
 */
#include "video/mp4/regular_movie.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "video/mp4/mp4_box.h"

namespace vesk {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The time scale of a movie or media header (mvhd, mdhd).
std::uint32_t timeScaleOf(Bytes body) {
  FieldReader in(body);
  const std::size_t width = in.u32() >> 24 == 1 ? 8 : 4;
  in.skip(2 * width);  // creation and modification times
  // A body that is too short gives 0 here, which regularMovieBox reports as a missing time scale.
  return in.u32();
}

// A movie, media or track header (mvhd, mdhd, tkhd) with its duration set,
// in version 1 when a time no longer fits 32 bits.
Status writeTimedBox(BoxWriter& out, const Mp4Box& box, Bytes body, std::uint64_t duration) {
  FieldReader in(body);
  const std::uint32_t versionFlags = in.u32();
  const std::size_t width = versionFlags >> 24 == 1 ? 8 : 4;
  const std::uint64_t created = in.read(width), modified = in.read(width);
  // After the two times, mvhd and mdhd hold the time scale, whereas tkhd holds the track ID and
  // then a reserved word before the duration.
  const std::uint32_t scaleOrTrack = in.u32();
  const bool track = box.is("tkhd");
  const std::uint32_t reserved = track ? in.u32() : 0;
  in.read(width);  // the old duration
  if (!in.ok()) return Error{"The video's headers cannot be read."};
  // The version sets the width of all three times together, so one large value widens them all. A
  // box that was already version 1 stays so.
  const bool wide = width == 8 || std::max({created, modified, duration}) > UINT32_MAX;
  const std::size_t outWidth = wide ? 8 : 4;
  out.fullBox(std::string_view(box.type, 4), wide ? 1 : 0, versionFlags & 0xFFFFFF);
  out.write(created, outWidth);
  out.write(modified, outWidth);
  out.u32(scaleOrTrack);
  if (track) out.u32(reserved);
  out.write(duration, outWidth);
  // The reader stands just past the old duration, so everything after it is copied unchanged,
  // whatever the box type.
  out.bytes(body.subspan(in.position()));
  out.end();
  return std::nullopt;
}

// Equal neighbours as (count, value) runs.
template <class T>
std::vector<std::pair<std::uint32_t, T>> runsOf(const std::vector<T>& values) {
  std::vector<std::pair<std::uint32_t, T>> runs;
  for (const T& value : values) {
    if (!runs.empty() && runs.back().second == value) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, value);
    }
  }
  return runs;
}

// The sample table: the description as it is, a new index, then `others`
// (sample groups, say) as they are.
void writeSampleTable(BoxWriter& out, Bytes stsd, const std::vector<Bytes>& others,
                      const TrackSamples& samples) {
  out.begin("stbl");
  out.bytes(stsd);

  // Durations 512, 512, 1024 become the two entries (2, 512) and (1, 1024).
  const auto durations = runsOf(samples.durations);
  out.fullBox("stts", 0, 0);
  out.u32(static_cast<std::uint32_t>(durations.size()));
  for (const auto& [count, duration] : durations) {
    out.u32(count);
    out.u32(duration);
  }
  out.end();

  const auto& offsets = samples.compositionOffsets;
  // Without a ctts box each sample is shown at its decoding time, so a list of zeros needs none.
  if (std::any_of(offsets.begin(), offsets.end(), [](std::int64_t o) { return o != 0; })) {
    const bool negative =
        std::any_of(offsets.begin(), offsets.end(), [](std::int64_t o) { return o < 0; });
    const auto runs = runsOf(offsets);
    // Version 1 makes readers take the offsets as signed. The cast below keeps the two's
    // complement bits: -512 is written as 0xFFFFFE00.
    out.fullBox("ctts", negative ? 1 : 0, 0);
    out.u32(static_cast<std::uint32_t>(runs.size()));
    for (const auto& [count, offset] : runs) {
      out.u32(count);
      out.u32(static_cast<std::uint32_t>(offset));
    }
    out.end();
  }

  // A missing stss means that every sample is a sync sample, so the box is needed as soon as one
  // is not. Its sample numbers start at 1.
  if (std::find(samples.sync.begin(), samples.sync.end(), false) != samples.sync.end()) {
    out.fullBox("stss", 0, 0);
    const auto syncCount = std::count(samples.sync.begin(), samples.sync.end(), true);
    out.u32(static_cast<std::uint32_t>(syncCount));
    for (std::size_t i = 0; i < samples.sync.size(); ++i) {
      if (samples.sync[i]) out.u32(static_cast<std::uint32_t>(i + 1));
    }
    out.end();
  }

  std::vector<std::uint32_t> perChunk;
  for (const auto& chunk : samples.chunks) perChunk.push_back(chunk.samples);
  const auto chunkRuns = runsOf(perChunk);
  out.fullBox("stsc", 0, 0);
  out.u32(static_cast<std::uint32_t>(chunkRuns.size()));
  // Each entry names the first chunk, counted from 1, of a run of chunks with equally many
  // samples; the run lasts until the next entry's first chunk. Chunks of 30, 30 and 12 samples
  // give (1, 30) and (3, 12).
  std::uint32_t first = 1;
  for (const auto& [count, inChunk] : chunkRuns) {
    out.u32(first);
    out.u32(inChunk);
    out.u32(1);  // the one sample description
    first += count;
  }
  out.end();

  const bool oneSize = std::adjacent_find(samples.sizes.begin(), samples.sizes.end(),
                                          std::not_equal_to<>()) == samples.sizes.end();
  out.fullBox("stsz", 0, 0);
  // A nonzero size here applies to every sample and no list follows; 0 announces one size a
  // sample. With no samples, both this field and the count are 0.
  out.u32(oneSize && !samples.sizes.empty() ? samples.sizes.front() : 0);
  out.u32(static_cast<std::uint32_t>(samples.count()));
  if (!oneSize) {
    for (std::uint32_t size : samples.sizes) out.u32(size);
  }
  out.end();

  // All entries of the box share one width, so a single chunk past 32 bits moves the whole list to
  // co64.
  const bool wide = std::any_of(samples.chunks.begin(), samples.chunks.end(),
                                [](const auto& chunk) { return chunk.offset > UINT32_MAX; });
  out.fullBox(wide ? "co64" : "stco", 0, 0);
  out.u32(static_cast<std::uint32_t>(samples.chunks.size()));
  for (const auto& chunk : samples.chunks) out.write(chunk.offset, wide ? 8 : 4);
  out.end();

  for (Bytes other : others) out.bytes(other);
  out.end();  // stbl
}

// Rewrites a container box child by child: `child` writes the children it
// changes and returns false for those copied as they are.
using ChildWriter = std::function<Result<bool>(BoxWriter&, const Mp4Box&, Bytes)>;

// The box is begun again under its old type and its size is worked out anew, since children may
// grow, shrink or vanish. A child writer that returns true without writing anything drops that
// child. On an error the box is left open in `out`, so the caller must discard the writer.
Status rewrite(BoxWriter& out, const Mp4Box& box, Bytes body, const ChildWriter& child) {
  out.begin(std::string_view(box.type, 4));
  const BoxList children = boxesIn(body);
  if (!children.whole) return Error{"The video's header cannot be read."};
  for (const Mp4Box& inner : children.boxes) {
    auto written = child(out, inner, bodyOf(body, inner));
    if (!written) return written.error();
    if (!written.value()) out.bytes(wholeOf(body, inner));
  }
  out.end();
  return std::nullopt;
}

// The boxes of an index, which the new one replaces.
bool isSampleIndex(const Mp4Box& box) {
  for (const char* type : {"stts", "ctts", "stss", "stsc", "stsz", "stz2", "stco", "co64"}) {
    if (box.is(type)) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::uint8_t>> regularMovieBox(std::span<const std::uint8_t> moov,
                                                  const TrackSamples& samples) {
  const BoxList top = boxesIn(moov);
  if (!top.whole || top.boxes.size() != 1 || !top.boxes[0].is("moov")) {
    return Error{"The video's header cannot be read."};
  }
  const Bytes moovBody = bodyOf(moov, top.boxes[0]);
  auto mvhd = childOf(moovBody, "mvhd");
  if (!mvhd) return Error{"The video's header has no movie header."};
  const std::uint32_t movieScale = timeScaleOf(bodyOf(moovBody, *mvhd));
  std::uint32_t mediaScale = 0;
  if (auto trak = childOf(moovBody, "trak")) {
    const Bytes trakBody = bodyOf(moovBody, *trak);
    if (auto mdia = childOf(trakBody, "mdia")) {
      if (auto mdhd = childOf(bodyOf(trakBody, *mdia), "mdhd")) {
        mediaScale = timeScaleOf(bodyOf(bodyOf(trakBody, *mdia), *mdhd));
      }
    }
  }
  // mediaScale is still 0 if trak, mdia or mdhd was not found, so this also catches those cases
  // and guards the divisions below.
  if (movieScale == 0 || mediaScale == 0) return Error{"The video's header has no time scale."};
  const std::uint64_t mediaDuration = samples.totalDuration();
  // Rounded to the nearest unit of the movie's scale, in steps that cannot overflow.
  const std::uint64_t movieDuration =
      mediaDuration / mediaScale * movieScale +
      (mediaDuration % mediaScale * movieScale + mediaScale / 2) / mediaScale;

  // rewrite() copies boxes it does not know and never misses an absent one, so this flag is how a
  // header without an stbl is noticed.
  bool tableWritten = false;
  // The writers are defined from the innermost outwards because each one captures the next level
  // down by reference.
  const ChildWriter inMinf = [&](BoxWriter& out, const Mp4Box& box, Bytes body) -> Result<bool> {
    if (!box.is("stbl")) return false;
    auto stsd = childOf(body, "stsd");
    if (!stsd) return Error{"The video's header has no sample description."};
    std::vector<Bytes> others;
    // The old index boxes are dropped here because writeSampleTable makes new ones; keeping them
    // would leave two tables. stsd is passed separately so that it comes first.
    for (const Mp4Box& inner : boxesIn(body).boxes) {
      if (!inner.is("stsd") && !isSampleIndex(inner)) others.push_back(wholeOf(body, inner));
    }
    writeSampleTable(out, wholeOf(body, *stsd), others, samples);
    tableWritten = true;
    return true;
  };
  const ChildWriter inMdia = [&](BoxWriter& out, const Mp4Box& box, Bytes body) -> Result<bool> {
    // mdhd counts in the media's time scale, while tkhd and mvhd count in the movie's, hence the
    // two durations.
    if (box.is("mdhd")) {
      if (Status failed = writeTimedBox(out, box, body, mediaDuration)) return *failed;
      return true;
    }
    if (!box.is("minf")) return false;
    if (Status failed = rewrite(out, box, body, inMinf)) return *failed;
    return true;
  };
  const ChildWriter inTrak = [&](BoxWriter& out, const Mp4Box& box, Bytes body) -> Result<bool> {
    if (box.is("tkhd")) {
      if (Status failed = writeTimedBox(out, box, body, movieDuration)) return *failed;
      return true;
    }
    if (!box.is("mdia")) return false;
    if (Status failed = rewrite(out, box, body, inMdia)) return *failed;
    return true;
  };
  const ChildWriter inMoov = [&](BoxWriter& out, const Mp4Box& box, Bytes body) -> Result<bool> {
    if (box.is("mvex")) return true;  // no fragments any more: left out
    if (box.is("mvhd")) {
      if (Status failed = writeTimedBox(out, box, body, movieDuration)) return *failed;
      return true;
    }
    if (!box.is("trak")) return false;
    if (Status failed = rewrite(out, box, body, inTrak)) return *failed;
    return true;
  };
  BoxWriter out;
  if (Status failed = rewrite(out, top.boxes[0], moovBody, inMoov)) return *failed;
  if (!tableWritten) return Error{"The video's header has no sample table."};
  return out.take();
}

}  // namespace vesk

/*
 * Turns the fragments of a one-track movie into flat per-sample lists. trackDefaultsOf reads the
 * fallback values from the moov body, then addFragment is called for each moof in file order,
 * appending to the same TrackSamples. Sizes, durations, composition offsets and sync marks grow in
 * step, one entry a sample, while chunks record where each run's data starts. decodeEnd carries
 * the running decoding time from one fragment to the next.
 */
#include "video/mp4/track_samples.h"

#include <numeric>

#include "video/mp4/mp4_box.h"

namespace vesk {
namespace {

// tfhd flags.
constexpr std::uint32_t kBaseDataOffset = 0x000001;
constexpr std::uint32_t kDescriptionIndex = 0x000002;
constexpr std::uint32_t kDefaultDuration = 0x000008;
constexpr std::uint32_t kDefaultSize = 0x000010;
constexpr std::uint32_t kDefaultFlags = 0x000020;
// Unlike the other tfhd flags here, this one announces no field; it only changes the base.
constexpr std::uint32_t kDefaultBaseIsMoof = 0x020000;
// trun flags.
constexpr std::uint32_t kDataOffset = 0x000001;
constexpr std::uint32_t kFirstSampleFlags = 0x000004;
constexpr std::uint32_t kSampleDuration = 0x000100;
constexpr std::uint32_t kSampleSize = 0x000200;
constexpr std::uint32_t kSampleFlags = 0x000400;
constexpr std::uint32_t kCompositionOffset = 0x000800;
// sample flags: sample_is_non_sync_sample.
constexpr std::uint32_t kNonSync = 0x00010000;

Error unreadable() { return Error{"A movie fragment of the video cannot be read."}; }

}  // namespace

Result<TrackDefaults> trackDefaultsOf(std::span<const std::uint8_t> moovBody) {
  int tracks = 0;
  for (const Mp4Box& box : boxesIn(moovBody).boxes) tracks += box.is("trak");
  if (tracks != 1) return Error{"The video holds " + std::to_string(tracks) + " tracks, not one."};
  auto mvex = childOf(moovBody, "mvex");
  if (!mvex) return Error{"The video is not fragmented."};
  auto trex = childOf(bodyOf(moovBody, *mvex), "trex");
  if (!trex) return Error{"The video's fragments have no track defaults."};
  FieldReader fields(bodyOf(bodyOf(moovBody, *mvex), *trex));
  fields.u32();  // version and flags
  TrackDefaults defaults;
  defaults.trackID = fields.u32();
  fields.u32();  // sample description index
  defaults.duration = fields.u32();
  defaults.size = fields.u32();
  defaults.flags = fields.u32();
  if (!fields.ok()) return Error{"The video's track defaults cannot be read."};
  return defaults;
}

std::uint64_t TrackSamples::totalDuration() const {
  // The 64-bit start value sets the type of the sum, which could otherwise overflow 32 bits.
  return std::accumulate(durations.begin(), durations.end(), std::uint64_t{0});
}

Status addFragment(TrackSamples& samples, std::span<const std::uint8_t> moof, std::uint64_t offset,
                   const TrackDefaults& defaults) {
  const BoxList moofBoxes = boxesIn(moof);
  if (!moofBoxes.whole || moofBoxes.boxes.size() != 1 || !moofBoxes.boxes[0].is("moof")) {
    return unreadable();
  }
  const auto body = bodyOf(moof, moofBoxes.boxes[0]);
  // Where the previous track fragment's data ended: the next one's base
  // when it names none.
  std::uint64_t dataEnd = offset;
  for (const Mp4Box& traf : boxesIn(body).boxes) {
    if (!traf.is("traf")) continue;
    const auto trafBody = bodyOf(body, traf);
    auto tfhd = childOf(trafBody, "tfhd");
    if (!tfhd) return unreadable();
    FieldReader header(bodyOf(trafBody, *tfhd));
    const std::uint32_t tfhdFlags = header.u32() & 0xFFFFFF;
    if (header.u32() != defaults.trackID) return Error{"A movie fragment is of another track."};
    std::uint64_t base = dataEnd;
    if (tfhdFlags & kBaseDataOffset) base = header.u64();
    // Optional fields are packed in flag order, so even an unused one must be read to keep the
    // later ones aligned.
    if (tfhdFlags & kDescriptionIndex) header.u32();
    // Each value has up to three sources: the sample's own field in trun, then the default in
    // tfhd, then the one in trex.
    const std::uint32_t duration = tfhdFlags & kDefaultDuration ? header.u32() : defaults.duration;
    const std::uint32_t size = tfhdFlags & kDefaultSize ? header.u32() : defaults.size;
    const std::uint32_t flags = tfhdFlags & kDefaultFlags ? header.u32() : defaults.flags;
    if (!header.ok()) return unreadable();
    // default-base-is-moof, or the first track fragment: both count from the moof.
    if (!(tfhdFlags & kBaseDataOffset) && (tfhdFlags & kDefaultBaseIsMoof)) base = offset;

    if (auto tfdt = childOf(trafBody, "tfdt")) {
      FieldReader time(bodyOf(trafBody, *tfdt));
      const std::uint32_t version = time.u32() >> 24;
      const std::uint64_t start = version == 1 ? time.u64() : time.u32();
      if (!time.ok()) return unreadable();
      if (!samples.durations.empty() && start != samples.decodeEnd) {
        // A gap (or an overlap) before this fragment: the last sample shows until it starts.
        const std::int64_t last = static_cast<std::int64_t>(samples.durations.back()) +
                                  static_cast<std::int64_t>(start - samples.decodeEnd);
        // A result that is not positive or does not fit 32 bits changes neither the duration nor
        // decodeEnd.
        if (last > 0 && last <= UINT32_MAX) {
          samples.durations.back() = static_cast<std::uint32_t>(last);
          samples.decodeEnd = start;
        }
      } else if (samples.durations.empty()) {
        // The first fragment only sets the starting point: a late start is not a gap, as there is
        // no earlier sample to stretch.
        samples.decodeEnd = start;
      }
    }

    // A run without a data offset starts where the run before it ended, the first one at the base.
    std::uint64_t next = base;
    for (const Mp4Box& trun : boxesIn(trafBody).boxes) {
      if (!trun.is("trun")) continue;
      FieldReader run(bodyOf(trafBody, trun));
      const std::uint32_t versionFlags = run.u32();
      const std::uint32_t version = versionFlags >> 24, runFlags = versionFlags & 0xFFFFFF;
      const std::uint32_t count = run.u32();
      std::uint64_t at = next;
      if (runFlags & kDataOffset) {
        // The offset is signed 32-bit and is widened with its sign, so data may also lie before
        // the base.
        at = base + static_cast<std::int64_t>(static_cast<std::int32_t>(run.u32()));
      }
      const std::uint32_t firstFlags = runFlags & kFirstSampleFlags ? run.u32() : flags;
      if (!run.ok()) return unreadable();
      // Each run becomes one chunk, since its samples lie back to back from `at`.
      TrackSamples::Chunk chunk{at, 0};
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t d = runFlags & kSampleDuration ? run.u32() : duration;
        const std::uint32_t s = runFlags & kSampleSize ? run.u32() : size;
        std::uint32_t f = runFlags & kSampleFlags ? run.u32() : flags;
        // The sample's own flags, if present, have already been read above, so the reader stays
        // aligned when the first sample's are replaced.
        if (i == 0 && (runFlags & kFirstSampleFlags)) f = firstFlags;
        std::int64_t cto = 0;
        if (runFlags & kCompositionOffset) {
          const std::uint32_t raw = run.u32();
          // Version 0 offsets are unsigned and version 1 offsets signed: 0xFFFFFE00 is 4294966784
          // in the first and -512 in the second.
          cto = version == 0 ? raw : static_cast<std::int32_t>(raw);
        }
        // Checked before anything is appended, so a run cut short adds no sample made of zeros and
        // the lists keep equal lengths.
        if (!run.ok()) return unreadable();
        samples.sizes.push_back(s);
        samples.durations.push_back(d);
        samples.compositionOffsets.push_back(cto);
        samples.sync.push_back(!(f & kNonSync));
        samples.decodeEnd += d;
        at += s;
        ++chunk.samples;
      }
      // An empty run leaves no chunk, so every chunk holds at least one sample.
      if (chunk.samples > 0) samples.chunks.push_back(chunk);
      next = at;
    }
    dataEnd = next;
  }
  return std::nullopt;
}

}  // namespace vesk

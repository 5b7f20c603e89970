// The track's key frame and splice policy, on one thread, with the real
// libx264: scripts of slots written to a file, read back with libavformat and
// decoded by the strict decoder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "h264_harness.h"
#include "platform/mp4/h264_track.h"
#include "video/h264/h264_bits.h"
#include "video/h264/h264_nal.h"

namespace vesk {
namespace {

using test::Bytes;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
// A copy of the previous frame at this size: slice header and a skip run.
constexpr size_t kMaxCopyBytes = 20;

VideoSettings settingsWith(int64_t keyFrameInterval) {
  VideoSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps = kFps;
  settings.averageBitRate = 400'000;
  settings.keyFrameInterval = keyFrameInterval;
  return settings;
}

// One thread keeps x264 from slicing frames, so each frame is one slice.
Result<std::unique_ptr<H264Track>> openTrack(const std::filesystem::path& file,
                                             int64_t keyFrameInterval, std::string x264Params) {
  const VideoSettings settings = settingsWith(keyFrameInterval);
  auto encoder = H264Encoder::open(settings, H264Tuning{"", 1, std::move(x264Params)});
  if (!encoder.ok()) return encoder.error();
  return H264Track::create(file, settings, std::move(encoder).value());
}

class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("vesk-track-" + std::to_string(getpid()) + "-" + name + ".mp4")) {}
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Slot {
  int64_t number;
  int picture;  // a repeat when it is the picture of the slot before
};

// The test picture with grain that differs from picture to picture, as in
// camera video: costly enough that no quantiser floor limits what x264 spends.
FramePtr grainyPicture(int id) {
  FramePtr picture = test::testPicture(kWidth, kHeight, id);
  uint32_t state = 2654435761u * static_cast<uint32_t>(id + 1);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = picture->data[0] + y * picture->linesize[0];
    for (int x = 0; x < kWidth; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>(std::clamp(row[x] + static_cast<int>(state >> 28) - 8, 0, 255));
    }
  }
  return picture;
}

// Writes the slots as the writer hands them over: a repeat is the very frame
// of the slot before.
Status writeSlots(H264Track& track, const std::vector<Slot>& slots, bool grain = false) {
  FramePtr picture;
  for (size_t i = 0; i < slots.size(); ++i) {
    const bool repeat = i > 0 && slots[i - 1].picture == slots[i].picture;
    if (!repeat) {
      picture = grain ? grainyPicture(slots[i].picture)
                      : test::testPicture(kWidth, kHeight, slots[i].picture);
    }
    if (Status failure = track.write(*picture, slots[i].number, repeat)) return failure;
  }
  return track.finish();
}

// The picture parameter set every slice of a sample refers to, in order.
std::vector<uint32_t> slicePictureParameterSets(const Bytes& sample, size_t lengthSize) {
  std::vector<uint32_t> ids;
  size_t at = 0;
  while (at + lengthSize <= sample.size()) {
    size_t size = 0;
    for (size_t i = 0; i < lengthSize; ++i) size = size << 8 | sample[at + i];
    at += lengthSize;
    if (size == 0 || at + size > sample.size()) break;
    const int type = nalType(sample[at]);
    if (type == kNalSlice || type == kNalIdrSlice) {
      const auto rbsp = rbspFromPayload(std::span(sample).subspan(at + 1, size - 1));
      BitReader reader(rbsp);
      reader.ue();  // first_mb_in_slice
      reader.ue();  // slice_type
      ids.push_back(reader.ue());
    }
    at += size;
  }
  return ids;
}

uint32_t pictureParameterSetId(const Bytes& unit) {
  const auto rbsp = rbspFromPayload(std::span(unit).subspan(1));
  BitReader reader(rbsp);
  return reader.ue();
}

int64_t inSlots(int64_t time, AVRational timeBase) {
  return av_rescale_q(time, timeBase, AVRational{1, kFps});
}

struct Case {
  const char* name;
  std::string x264Params;  // after the writer's own
  int64_t keyFrameInterval;
  std::vector<Slot> slots;
  std::vector<int64_t> keySlots;
  std::vector<int64_t> copiedSlots;  // the repeats that never went through x264
  bool spliceable;                   // our picture parameter set is in the file
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

// A picture changes, stays still across the key slots 5 and 10, and changes again.
const std::vector<Slot> kStillAcrossKeySlots = {
    {0, 0}, {1, 1}, {2, 1}, {3, 1},  {4, 1},  {5, 1},  {6, 1},
    {7, 2}, {8, 2}, {9, 2}, {10, 2}, {11, 2}, {12, 3},
};

// Slot 2 is lost: the key stays on 5. Key slot 10 is lost: 11 is the key,
// and the next is 16, not 15. Slot 3 repeats slot 1 across the lost one,
// 5, 11 and 16 are repeats on key slots and 6 and 17 repeats right after one.
const std::vector<Slot> kLostSlots = {
    {0, 0},  {1, 1},  {3, 1},  {4, 2},  {5, 2},  {6, 2},  {7, 3},  {9, 3},
    {11, 3}, {12, 4}, {13, 4}, {14, 5}, {15, 5}, {16, 5}, {17, 5},
};

const Case kCases[] = {
    {"EveryPictureNew",
     "",
     5,
     {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}},
     {0, 5, 10},
     {},
     true},
    // A repeat on a key slot starts its group as an IDR picture of its own,
    // and the repeat after it goes through x264 too, which lets the key out.
    {"StillAcrossKeySlots", "", 5, kStillAcrossKeySlots, {0, 5, 10}, {2, 3, 4, 8, 9}, true},
    {"LostSlots", "", 5, kLostSlots, {0, 5, 11, 16}, {3, 9, 13, 15}, true},
    // x264 holds three frames more before handing each out: the copies wait
    // for the frame they follow.
    {"EncoderHoldsFrames", "sync-lookahead=3", 5, kLostSlots, {0, 5, 11, 16}, {3, 9, 13, 15}, true},
    // Three frame threads hold more frames; while one of them is a key frame
    // the repeats go through x264 (all but 15 here).
    {"FrameThreads", "threads=3:sliced-threads=0", 5, kLostSlots, {0, 5, 11, 16}, {15}, true},
    // Shapes the splicer refuses: every slot goes through x264.
    {"ThreeReferenceFrames", "ref=3", 5, kLostSlots, {0, 5, 11, 16}, {}, false},
    {"BFrames", "bframes=2", 5, kLostSlots, {0, 5, 11, 16}, {}, false},
};

class H264TrackTest : public testing::Test {
 protected:
  // x264 introduces itself at length; the writer's factory silences it too.
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
};

class H264TrackScriptTest : public H264TrackTest, public testing::WithParamInterface<Case> {};

TEST_P(H264TrackScriptTest, PutsKeyFramesOnKeySlotsCopiesRepeatsAndDecodesSlotForSlot) {
  const Case& c = GetParam();
  TemporaryFile file(c.name);
  auto track = openTrack(file.path(), c.keyFrameInterval, c.x264Params);
  ASSERT_TRUE(track.ok()) << track.error().message;
  const Status failure = writeSlots(*track.value(), c.slots);
  ASSERT_FALSE(failure) << failure->message;

  auto video = test::readMp4(file.path());
  ASSERT_TRUE(video.ok()) << video.error().message;
  auto sets = test::parseAvcC(video->avcC);
  ASSERT_TRUE(sets.ok()) << sets.error().message;
  ASSERT_EQ(sets->pictures.size(), c.spliceable ? 2u : 1u);
  const uint32_t x264Set = pictureParameterSetId(sets->pictures[0]);
  const size_t lengthSize = (video->avcC[4] & 3) + 1;

  // Every slot is one frame, at its own time, and the last lasts one slot.
  const size_t count = c.slots.size();
  ASSERT_EQ(video->samples.size(), count);
  // The finished file is regular: its header counts every sample.
  EXPECT_EQ(video->frameCount, static_cast<int64_t>(count));
  std::vector<test::Mp4Sample> shown = video->samples;
  std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.pts < b.pts; });
  // The file has no edit list: a stream that reorders frames (never ours)
  // starts at its reorder delay, so its times are compared from its start.
  const bool reorders = c.x264Params.find("bframes") != std::string::npos;
  const int64_t start = reorders ? inSlots(shown[0].pts, video->timeBase) - c.slots[0].number : 0;
  if (!reorders) {
    EXPECT_EQ(inSlots(video->duration, video->timeBase), c.slots.back().number + 1);
  }

  std::vector<Bytes> decodingOrder;
  for (const auto& sample : video->samples) decodingOrder.push_back(sample.bytes);
  const auto decoded = test::decodeAll(video->avcC, decodingOrder);
  for (const auto& problem : decoded.problems) ADD_FAILURE() << problem;
  ASSERT_EQ(decoded.frames.size(), count);

  std::vector<int64_t> keysInIndex;
  std::vector<int64_t> keysDecoded;
  for (size_t i = 0; i < count; ++i) {
    const int64_t slot = c.slots[i].number;
    SCOPED_TRACE("slot " + std::to_string(slot));
    EXPECT_EQ(inSlots(shown[i].pts, video->timeBase) - start, slot);
    if (shown[i].key) keysInIndex.push_back(slot);
    if (decoded.frames[i]->key_frame) keysDecoded.push_back(slot);

    const bool copied = std::ranges::count(c.copiedSlots, slot) > 0;
    const auto slices = slicePictureParameterSets(shown[i].bytes, lengthSize);
    ASSERT_FALSE(slices.empty());
    for (uint32_t id : slices) EXPECT_EQ(id == x264Set, !copied) << "picture parameter set " << id;
    if (copied) {
      EXPECT_LT(shown[i].bytes.size(), kMaxCopyBytes);
      EXPECT_TRUE(test::samePixels(*decoded.frames[i], *decoded.frames[i - 1]));
    }
  }
  EXPECT_EQ(keysInIndex, c.keySlots);
  EXPECT_EQ(keysDecoded, c.keySlots);
}

INSTANTIATE_TEST_SUITE_P(Scripts, H264TrackScriptTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file's bit rate against the one asked for, when only every n-th slot
// brings a new picture and the rest repeat it: x264 budgets bits by the
// time each of its frames stands for, copies included.
struct RateCase {
  const char* name;
  std::string x264Params;  // after the writer's own
  int newPictureEvery;     // slots
  double lowest;           // file bit rate / asked, at least
  double highest;          // and at most
};

void PrintTo(const RateCase& value, std::ostream* out) { *out << value.name; }

const RateCase kRateCases[] = {
    // Within a fifth over 8 s (measured: 1.03, 1.07 and 1.15; key frames,
    // which x264 gives a quantiser by the P frames', run over most).
    {"EveryPictureNew", "", 1, 0.8, 1.2},
    {"OneNewInFour", "", 4, 0.8, 1.2},
    {"OneNewInTen", "", 10, 0.8, 1.2},
    // x264 told that every frame it sees lasts one slot: it spends one slot's
    // budget on a picture that stays for four, and the file gets about a
    // quarter of the rate asked for (measured: 0.29).
    {"OneNewInFourCountedAsOneSlot", "force-cfr=1", 4, 0.15, 0.5},
};

class H264TrackRateTest : public H264TrackTest, public testing::WithParamInterface<RateCase> {};

TEST_P(H264TrackRateTest, SpendsTheBitRateAskedForOverSecondsOfRepeatedSlots) {
  const RateCase& c = GetParam();
  TemporaryFile file(std::string("rate-") + c.name);
  auto track = openTrack(file.path(), kFps, c.x264Params);
  ASSERT_TRUE(track.ok()) << track.error().message;
  constexpr int kSeconds = 8;
  std::vector<Slot> slots;
  for (int slot = 0; slot < kSeconds * kFps; ++slot)
    slots.push_back({slot, slot / c.newPictureEvery});
  const Status failure = writeSlots(*track.value(), slots, /*grain=*/true);
  ASSERT_FALSE(failure) << failure->message;

  auto video = test::readMp4(file.path());
  ASSERT_TRUE(video.ok()) << video.error().message;
  ASSERT_EQ(video->samples.size(), slots.size());
  size_t bytes = 0;
  for (const auto& sample : video->samples) bytes += sample.bytes.size();
  const double ratio = static_cast<double>(bytes) * 8 / kSeconds /
                       static_cast<double>(settingsWith(kFps).averageBitRate);
  EXPECT_GE(ratio, c.lowest) << "file bit rate / asked";
  EXPECT_LE(ratio, c.highest) << "file bit rate / asked";
}

INSTANTIATE_TEST_SUITE_P(Rates, H264TrackRateTest, testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On a still screen a key slot's picture leaves x264 within the frames its
// threads hold, and with it the fragment before it reaches the file: the file
// is never more than a fragment behind, whichever way x264 threads its work.
TEST_F(H264TrackTest, OnAStillScreenTheFileIsNeverMoreThanAFragmentBehind) {
  for (const char* threading : {"", "threads=3:sliced-threads=1", "threads=3:sliced-threads=0"}) {
    SCOPED_TRACE(threading);
    TemporaryFile file("still");
    auto track = openTrack(file.path(), 5, threading);
    ASSERT_TRUE(track.ok()) << track.error().message;
    FramePtr picture;
    for (int64_t slot = 0; slot < 15; ++slot) {
      if (slot < 3) picture = test::testPicture(kWidth, kHeight, static_cast<int>(slot));
      ASSERT_FALSE(track.value()->write(*picture, slot, slot >= 3));
      // Four slots after a key slot (5 or 10), its group's predecessor is on disk.
      if (slot == 9 || slot == 14) {
        const auto video = test::readMp4(file.path());
        ASSERT_TRUE(video.ok()) << video.error().message;
        EXPECT_EQ(video->samples.size(), static_cast<size_t>(slot - 4)) << "after slot " << slot;
      }
    }
  }
}

// Finishing completes the file; abandoning leaves it as it stands, a valid
// file with the fragments closed so far (none before the second key slot).
// Either way the track takes nothing more.
TEST_F(H264TrackTest, TakesNothingAfterFinishingOrAbandoning) {
  for (const bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "finished" : "abandoned");
    TemporaryFile file(finish ? "finished" : "abandoned");
    auto track = openTrack(file.path(), 5, "");
    ASSERT_TRUE(track.ok()) << track.error().message;
    H264Track& writing = *track.value();
    auto picture = test::testPicture(kWidth, kHeight, 0);
    for (int64_t slot = 0; slot < 3; ++slot) ASSERT_FALSE(writing.write(*picture, slot, slot > 0));
    if (finish) {
      ASSERT_FALSE(writing.finish());
    } else {
      writing.abandon();
    }
    writing.abandon();
    ASSERT_TRUE(std::filesystem::exists(file.path()));
    const auto video = test::readMp4(file.path());
    ASSERT_TRUE(video.ok()) << video.error().message;
    EXPECT_EQ(video.value().samples.size(), finish ? 3u : 0u);

    const Status late = writing.write(*picture, 3, true);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->message, "The video file is already closed");
    const Status again = writing.finish();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message, "The video file is already closed");
  }
}

TEST_F(H264TrackTest, TellsWhyTheFileCannotBeCreated) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("vesk-track-missing-" + std::to_string(getpid())) / "video.mp4";
  auto track = openTrack(file, 5, "");
  ASSERT_FALSE(track.ok());
  EXPECT_EQ(track.error().message.rfind("Cannot create " + file.string() + ": ", 0), 0u)
      << track.error().message;
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

}  // namespace
}  // namespace vesk

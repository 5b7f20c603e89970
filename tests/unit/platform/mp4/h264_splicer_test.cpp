// Repeated slots written as our own skip frames between libx264's frames:
// the real encoder, the splicer, and libavcodec's decoder, in memory.

#include "video/h264/h264_splicer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "h264_harness.h"
#include "video/h264/h264_nal.h"
#include "video/h264/h264_parameter_sets.h"

namespace vesk {
namespace {

using test::Bytes;

struct Slot {
  int picture;
  bool keyframe = false;
};

// Changes, still stretches (one longer than the frame_num range), and a
// forced keyframe in the middle of a still stretch.
constexpr uint32_t kLongStill = 40;

std::vector<Slot> slotScript() {
  std::vector<Slot> slots = {{0}, {0}, {0}, {1}, {1}, {2}, {2}, {2}, {2}, {3}, {3, true}, {3}, {4}};
  for (uint32_t i = 0; i < kLongStill; ++i) slots.push_back({5});
  for (int picture : {6, 7, 7, 0}) slots.push_back({picture});
  return slots;
}

bool repeats(const std::vector<Slot>& slots, size_t i) {
  return i > 0 && slots[i - 1].picture == slots[i].picture && !slots[i].keyframe;
}

// One recording of the slot script: every slot through x264, or the repeats
// through the splicer.
struct Recording {
  Bytes extradata;         // x264's
  Bytes splicedExtradata;  // x264's and ours
  std::vector<Bytes> encoderPackets;
  std::vector<Bytes> splicedPackets;  // one per slot
  uint32_t maxFrameNum = 0;
};

// Fails the calling test (through gtest's fatal assertions) on the way.
void record(const test::EncoderShape& shape, const std::vector<Slot>& slots, Recording& out) {
  auto encoder = test::openTestEncoder(shape);
  ASSERT_TRUE(encoder);
  out.extradata = test::extradataOf(*encoder);
  auto made = H264Splicer::fromParameterSets(out.extradata);
  ASSERT_TRUE(made.ok()) << made.error().message;
  H264Splicer& splicer = made.value();
  ASSERT_TRUE(splicer.canSplice()) << splicer.whyNotSpliceable();
  out.splicedExtradata = out.extradata;
  const Bytes& ours = splicer.extraParameterSet();
  out.splicedExtradata.insert(out.splicedExtradata.end(), ours.begin(), ours.end());

  for (size_t i = 0; i < slots.size(); ++i) {
    if (repeats(slots, i)) {
      auto frame = splicer.skipFrame();
      ASSERT_TRUE(frame.ok()) << frame.error().message;
      out.splicedPackets.push_back(frame.value());
      continue;
    }
    auto picture = test::testPicture(shape.width, shape.height, slots[i].picture);
    auto packets =
        test::encodePicture(*encoder, *picture, static_cast<int64_t>(i), slots[i].keyframe);
    // Splicing relies on the encoder handing each frame out before the next
    // slot; with these settings it keeps nothing back.
    ASSERT_EQ(packets.size(), 1u) << "slot " << i;
    auto renumbered = splicer.renumber(packets[0]);
    ASSERT_TRUE(renumbered.ok()) << renumbered.error().message;
    out.encoderPackets.push_back(packets[0]);
    out.splicedPackets.push_back(renumbered.value());
  }

  const auto units = findNalUnits(out.extradata);
  const auto sps = std::find_if(units.begin(), units.end(), [&](const NalUnitPlace& place) {
    return nalType(out.extradata[place.begin]) == kNalSequenceParameterSet;
  });
  ASSERT_NE(sps, units.end());
  auto sequence = parseSequenceParameterSet(
      rbspFromPayload(std::span(out.extradata).subspan(sps->begin + 1, sps->end - sps->begin - 1)));
  ASSERT_TRUE(sequence.ok());
  out.maxFrameNum = 1u << sequence->log2MaxFrameNum;
}

// The frame numbers the stream must carry: 0 at an IDR picture, then one
// more for every frame (all are reference frames), modulo MaxFrameNum.
std::vector<int> expectedFrameNums(const std::vector<Slot>& slots, const Recording& recording) {
  std::vector<int> expected;
  size_t encoderFrame = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const bool idr =
        !repeats(slots, i) && test::holdsIdrPicture(recording.encoderPackets[encoderFrame++]);
    expected.push_back(idr ? 0 : static_cast<int>((expected.back() + 1) % recording.maxFrameNum));
  }
  return expected;
}

// One entry per frame: the slices of a frame share its number, and two frames
// in a row never do.
std::vector<int> frameNumsPerFrame(const std::vector<int>& perSlice) {
  std::vector<int> perFrame;
  for (int frameNum : perSlice) {
    if (perFrame.empty() || perFrame.back() != frameNum) perFrame.push_back(frameNum);
  }
  return perFrame;
}

struct Case {
  const char* name;
  test::EncoderShape shape;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

class SplicedStreamTest : public testing::TestWithParam<Case> {};

TEST_P(SplicedStreamTest, DecodesWithoutComplaintToTheEncoderPicturesAndExactRepeats) {
  const auto slots = slotScript();
  Recording recording;
  ASSERT_NO_FATAL_FAILURE(record(GetParam().shape, slots, recording));
  ASSERT_LT(recording.maxFrameNum, kLongStill) << "the frame numbers no longer wrap";

  // Decoding x264's own frames alone gives the pictures its frames must
  // decode to: our frames copy exactly what came before.
  const auto reference = test::decodeAll(recording.extradata, recording.encoderPackets);
  ASSERT_TRUE(reference.problems.empty()) << reference.problems.front();
  ASSERT_EQ(reference.frames.size(), recording.encoderPackets.size());

  const auto spliced = test::decodeAll(recording.splicedExtradata, recording.splicedPackets);
  for (const auto& problem : spliced.problems) ADD_FAILURE() << problem;
  ASSERT_EQ(spliced.frames.size(), slots.size());
  size_t encoderFrame = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const AVFrame& expected =
        repeats(slots, i) ? *spliced.frames[i - 1] : *reference.frames[encoderFrame++];
    EXPECT_TRUE(test::samePixels(*spliced.frames[i], expected)) << "slot " << i;
  }
  EXPECT_EQ(frameNumsPerFrame(spliced.sliceFrameNums), expectedFrameNums(slots, recording));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SplicedStreamTest,
    testing::Values(Case{"OneSlice", {320, 240, 1, ""}},
                    // 13x8 macroblocks, cropped; two threads give each frame two slices.
                    Case{"OddMacroblocksTwoSlices", {200, 120, 2, ""}},
                    // IDR pictures x264 decides on itself restart the count too.
                    Case{"EncoderKeyframes", {320, 240, 1, "keyint=10"}},
                    // x264's P slices carry weights; ours must not.
                    Case{"WeightedPrediction", {320, 240, 1, "weightp=2"}},
                    // x264's picture parameter set carries scaling lists; ours copies them.
                    Case{"ScalingMatrices", {320, 240, 2, "cqm=jvt"}},
                    // The size that matters most: 120x68 macroblocks, cropped to 1080 lines.
                    Case{"FullHd", {1920, 1080, 2, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplicerShapeTest, RefusesStreamsWhoseFramesCouldReferToReplacedFrames) {
  struct Refusal {
    const char* x264Params;
    const char* reason;  // part of whyNotSpliceable()
  };
  const Refusal refusals[] = {
      {"ref=3", "keeps 3 reference frames"},
      {"bframes=2", "pic_order_cnt_type 0"},  // B-frames: pictures out of decoding order
      {"interlaced=1", "pic_order_cnt_type 0"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.x264Params);
    auto encoder = test::openTestEncoder({320, 240, 1, refusal.x264Params});
    ASSERT_TRUE(encoder);
    auto splicer = H264Splicer::fromParameterSets(test::extradataOf(*encoder));
    ASSERT_TRUE(splicer.ok()) << splicer.error().message;
    EXPECT_FALSE(splicer->canSplice());
    EXPECT_NE(splicer->whyNotSpliceable().find(refusal.reason), std::string::npos)
        << splicer->whyNotSpliceable();
    EXPECT_TRUE(splicer->extraParameterSet().empty());
    auto picture = test::testPicture(320, 240, 0);
    auto packets = test::encodePicture(*encoder, *picture, 0, true);
    // B-frames keep the first picture back.
    if (!packets.empty()) {
      auto renumbered = splicer->renumber(packets[0]);
      ASSERT_FALSE(renumbered.ok());
      EXPECT_EQ(renumbered.error().message, splicer->whyNotSpliceable());
    }
    auto skip = splicer->skipFrame();
    ASSERT_FALSE(skip.ok());
    EXPECT_EQ(skip.error().message, splicer->whyNotSpliceable());
  }
}

TEST(SplicerContractTest, NeedsAnIdrPictureBeforeAnythingElse) {
  auto encoder = test::openTestEncoder({});
  ASSERT_TRUE(encoder);
  auto splicer = H264Splicer::fromParameterSets(test::extradataOf(*encoder));
  ASSERT_TRUE(splicer.ok());
  auto skip = splicer->skipFrame();
  ASSERT_FALSE(skip.ok());
  EXPECT_EQ(skip.error().message, "There is no frame to repeat yet");

  std::vector<Bytes> packets;
  for (int i = 0; i < 2; ++i) {
    auto picture = test::testPicture(320, 240, i);
    auto encoded = test::encodePicture(*encoder, *picture, i, false);
    ASSERT_EQ(encoded.size(), 1u);
    packets.push_back(encoded[0]);
  }
  ASSERT_TRUE(test::holdsIdrPicture(packets[0]));
  ASSERT_FALSE(test::holdsIdrPicture(packets[1]));
  auto late = splicer->renumber(packets[1]);
  ASSERT_FALSE(late.ok());
  EXPECT_FALSE(late.error().message.empty());
  EXPECT_TRUE(splicer->renumber(packets[0]).ok());
  EXPECT_TRUE(splicer->skipFrame().ok());
}

TEST(SplicerContractTest, RefusesWhatIsNotOneFrameOfTheStream) {
  auto encoder = test::openTestEncoder({});
  ASSERT_TRUE(encoder);
  const Bytes extradata = test::extradataOf(*encoder);
  auto splicer = H264Splicer::fromParameterSets(extradata);
  ASSERT_TRUE(splicer.ok());
  auto picture = test::testPicture(320, 240, 0);
  auto packets = test::encodePicture(*encoder, *picture, 0, true);
  ASSERT_EQ(packets.size(), 1u);
  Bytes truncated(packets[0].begin(), packets[0].end());
  const auto units = findNalUnits(truncated);
  truncated.resize(units.back().begin + 2);  // the last slice cut inside its header

  const std::pair<const char*, Bytes> refusals[] = {
      {"nothing", {}},
      {"parameter sets only", extradata},
      {"a slice header cut short", truncated},
  };
  for (const auto& [name, packet] : refusals) {
    auto renumbered = splicer->renumber(packet);
    ASSERT_FALSE(renumbered.ok()) << name;
    EXPECT_FALSE(renumbered.error().message.empty()) << name;
  }
}

TEST(SplicerContractTest, RefusesParameterSetsItCannotRead) {
  auto encoder = test::openTestEncoder({});
  ASSERT_TRUE(encoder);
  const Bytes extradata = test::extradataOf(*encoder);
  const auto units = findNalUnits(extradata);
  ASSERT_EQ(units.size(), 2u);  // SPS, PPS
  const Bytes spsOnly(extradata.begin(), extradata.begin() + units[0].end);
  const Bytes ppsOnly(extradata.begin() + units[1].prefix, extradata.end());
  Bytes cutSps(extradata.begin(), extradata.begin() + units[0].begin + 5);
  cutSps.insert(cutSps.end(), extradata.begin() + units[1].prefix, extradata.end());

  const std::pair<const char*, Bytes> refusals[] = {
      {"nothing", {}},
      {"no start code", Bytes{0x67, 0x64, 0x00, 0x0d}},
      {"no picture parameter set", spsOnly},
      {"no sequence parameter set", ppsOnly},
      {"a sequence parameter set cut short", cutSps},
  };
  for (const auto& [name, bytes] : refusals) {
    auto splicer = H264Splicer::fromParameterSets(bytes);
    ASSERT_FALSE(splicer.ok()) << name;
    EXPECT_FALSE(splicer.error().message.empty()) << name;
  }
}

}  // namespace
}  // namespace vesk

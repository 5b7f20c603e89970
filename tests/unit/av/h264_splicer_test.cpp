// Repeated slots written as our own skip frames between libx264's frames:
// the real encoder, the splicer, and libavcodec's decoder, in memory.

#include <gtest/gtest.h>

#include "h264_harness.h"
#include "platform/av/h264_nal.h"
#include "platform/av/h264_splicer.h"

namespace vesk {
namespace {

using test::Bytes;

// One output slot: which test picture it shows, and whether the encoder is made to produce a
// keyframe for it.
struct Slot {
  int picture;
  bool keyframe = false;
};

// Still stretches, changes, and a forced keyframe in the middle of a still stretch.
const std::vector<Slot> kSlots = {{0}, {0}, {0}, {1}, {1}, {2}, {2}, {2}, {2}, {3},
                                  {3, true}, {3}, {3}, {4}, {5}, {5}, {0}, {0}, {0}, {6}};

struct Case {
  const char* name;
  test::EncoderShape shape;
};

class SplicedStreamTest : public testing::TestWithParam<Case> {};

TEST_P(SplicedStreamTest, DecodesToTheEncoderPicturesAndExactRepeats) {
  const auto& shape = GetParam().shape;
  auto encoder = test::openTestEncoder(shape);
  ASSERT_TRUE(encoder);
  const Bytes extradata = test::extradataOf(*encoder);
  auto made = H264Splicer::fromParameterSets(extradata);
  ASSERT_TRUE(made.ok()) << made.error().message;
  H264Splicer& splicer = made.value();
  ASSERT_TRUE(splicer.canSplice()) << splicer.whyNotSpliceable();

  std::vector<Bytes> encoderPackets;
  std::vector<Bytes> splicedPackets;
  std::vector<bool> repeated;
  for (size_t i = 0; i < kSlots.size(); ++i) {
    const Slot& slot = kSlots[i];
    // A slot is a repeat if it shows the picture of the slot before and forces no keyframe. Slot
    // 10 shows picture 3 again but is forced, so it goes to the encoder. Of the 20 slots, 9 are
    // encoded (0, 3, 5, 9, 10, 13, 14, 16, 19) and 11 become skip frames.
    const bool repeat = i > 0 && kSlots[i - 1].picture == slot.picture && !slot.keyframe;
    repeated.push_back(repeat);
    if (repeat) {
      auto frame = splicer.skipFrame();
      ASSERT_TRUE(frame.ok()) << frame.error().message;
      splicedPackets.push_back(frame.value());
      continue;
    }
    auto picture = test::testPicture(shape.width, shape.height, slot.picture);
    // The encoder is given the slot index, so the numbers it sees jump over repeated slots: 0, 3,
    // 5, 9 and so on.
    auto packets = test::encodePicture(*encoder, *picture, static_cast<int64_t>(i), slot.keyframe);
    // Splicing relies on the encoder handing each frame out before the next
    // slot; with these settings it keeps nothing back.
    ASSERT_EQ(packets.size(), 1u) << "slot " << i;
    auto renumbered = splicer.renumber(packets[0]);
    ASSERT_TRUE(renumbered.ok()) << renumbered.error().message;
    // The untouched packet is kept as well, to decode the encoder's own stream for comparison.
    encoderPackets.push_back(packets[0]);
    splicedPackets.push_back(renumbered.value());
  }

  // Encoding loses detail, so the decoded frames cannot be held against the test pictures. The
  // encoder's stream, decoded without any splicing, gives the expected pixels instead.
  const auto reference = test::decodeAll(extradata, encoderPackets);
  ASSERT_TRUE(reference.problems.empty()) << reference.problems.front();
  ASSERT_EQ(reference.frames.size(), encoderPackets.size());

  // The spliced stream is decoded with the splicer's parameter set appended to the encoder's; the
  // reference above uses the encoder's alone.
  Bytes splicedExtradata = extradata;
  const auto& ours = splicer.extraParameterSet();
  splicedExtradata.insert(splicedExtradata.end(), ours.begin(), ours.end());
  const auto spliced = test::decodeAll(splicedExtradata, splicedPackets);
  for (const auto& problem : spliced.problems) ADD_FAILURE() << problem;
  ASSERT_EQ(spliced.frames.size(), kSlots.size());

  // Advances only on encoded slots, because the reference has no frames for repeats. Slot 0 is
  // never a repeat, so looking at frame i - 1 below stays in range.
  size_t encoderFrame = 0;
  for (size_t i = 0; i < kSlots.size(); ++i) {
    if (repeated[i]) {
      EXPECT_TRUE(test::samePixels(*spliced.frames[i], *spliced.frames[i - 1])) << "slot " << i;
    } else {
      EXPECT_TRUE(test::samePixels(*spliced.frames[i], *reference.frames[encoderFrame++]))
          << "slot " << i;
    }
  }

  for (size_t i = 0; i < spliced.sliceFrameNums.size(); ++i) {
    std::cout << spliced.sliceTypes[i] << spliced.sliceFrameNums[i] << " ";
  }
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SplicedStreamTest,
    testing::Values(Case{"QVGA", {320, 240, 1, ""}},
                    Case{"OddMacroblocksTwoSlices", {200, 120, 2, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk

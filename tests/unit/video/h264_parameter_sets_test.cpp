// H.264 parameter sets: the fields a slice header depends on, read from
// every shape the syntax allows, and picture parameter sets written back.

#include "video/h264/h264_parameter_sets.h"

#include <gtest/gtest.h>

#include "video/h264/h264_bits.h"

namespace vesk {
namespace {

// One layout of a sequence parameter set. sequenceRbsp() writes it and the test derives its
// expectations from the same values, so a new shape needs only a new row.
struct SequenceShape {
  const char* name;
  uint32_t profileIdc;
  uint32_t chromaFormatIdc;  // written only by profiles that carry it
  bool scalingMatrix;        // idem
  uint32_t picOrderCntType;
  bool frameMbsOnly;
};

// A sequence parameter set as an encoder would write it, VUI left out.
std::vector<uint8_t> sequenceRbsp(const SequenceShape& shape) {
  // The syntax has no field markers: one code too many or too few shifts everything after it, so
  // each condition below must match the one the parser applies.
  BitWriter writer;
  writer.bits(shape.profileIdc, 8);
  writer.bits(0, 8);
  writer.bits(40, 8);  // level 4.0
  writer.ue(3);        // seq_parameter_set_id
  // Only these two of the profiles used here carry the chroma, bit depth and scaling fields. A
  // shape with another profile that has them must be added to this condition.
  if (shape.profileIdc == 100 || shape.profileIdc == 244) {
    writer.ue(shape.chromaFormatIdc);
    // separate_colour_plane_flag exists only for 4:4:4.
    if (shape.chromaFormatIdc == 3) writer.flag(false);
    writer.ue(2);  // bit_depth_luma_minus8
    writer.ue(2);  // bit_depth_chroma_minus8
    writer.flag(false);
    writer.flag(shape.scalingMatrix);
    if (shape.scalingMatrix) {
      // Six 4x4 lists come first, then two 8x8 lists, or six for 4:4:4, which gives 8 or 12
      // presence flags. Every other list is marked absent, so both paths are taken.
      for (int i = 0; i < (shape.chromaFormatIdc != 3 ? 8 : 12); ++i) {
        writer.flag(i % 2 == 0);
        if (i % 2 == 0) {
          // Scales start from 8, and 8 - 8 = 0 at the first entry selects the default list. No
          // more deltas follow, so the next bit is already the next list's flag.
          writer.se(-8);  // use the default list
        }
      }
    }
  }
  writer.ue(6);  // log2_max_frame_num_minus4
  writer.ue(shape.picOrderCntType);
  // Stored minus 4, so the parser should report 6, just as the 6 above becomes 10.
  if (shape.picOrderCntType == 0) writer.ue(2);
  if (shape.picOrderCntType == 1) {
    writer.flag(false);
    writer.se(-2);
    writer.se(1);
    // The cycle length, which tells the parser how many offsets follow: here -1, 0 and 1.
    writer.ue(3);
    for (int i = 0; i < 3; ++i) writer.se(i - 1);
  }
  writer.ue(1);  // max_num_ref_frames
  writer.flag(false);
  writer.ue(119);                           // 1920 wide
  // Heights are stored minus 1 in map units. With frames only, 67 + 1 = 68 macroblock rows;
  // otherwise a unit covers two rows, and (33 + 1) * 2 = 68 as well, so heightInMbs() is the same
  // for all shapes.
  writer.ue(shape.frameMbsOnly ? 67 : 33);  // 1088 high
  writer.flag(shape.frameMbsOnly);
  if (!shape.frameMbsOnly) writer.flag(true);  // mb_adaptive_frame_field_flag
  writer.flag(true);                           // direct_8x8_inference_flag
  writer.flag(false);                          // frame_cropping_flag
  writer.flag(false);                          // vui_parameters_present_flag
  writer.trailingBits();
  return writer.bytes();
}

TEST(SequenceParameterSetTest, ReadsTheFieldsOfEveryProfileShape) {
  const SequenceShape shapes[] = {
      {"baseline", 66, 1, false, 2, true},
      {"high, POC type 0", 100, 1, false, 0, true},
      {"high with scaling lists", 100, 1, true, 2, true},
      {"4:4:4 with scaling lists, POC type 1", 244, 3, true, 1, true},
      {"interlaced", 100, 1, false, 0, false},
  };
  for (const SequenceShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto set = parseSequenceParameterSet(sequenceRbsp(shape));
    ASSERT_TRUE(set.ok()) << set.error().message;
    EXPECT_EQ(set->profileIdc, shape.profileIdc);
    EXPECT_EQ(set->id, 3u);
    // The baseline set has no chroma field in its bits, so the parser has to supply 1, which is
    // 4:2:0.
    EXPECT_EQ(set->chromaFormatIdc, shape.profileIdc == 66 ? 1u : shape.chromaFormatIdc);
    EXPECT_EQ(set->log2MaxFrameNum, 10u);
    EXPECT_EQ(set->picOrderCntType, shape.picOrderCntType);
    if (shape.picOrderCntType == 0) {
      EXPECT_EQ(set->log2MaxPicOrderCntLsb, 6u);
    }
    EXPECT_EQ(set->maxNumRefFrames, 1u);
    EXPECT_EQ(set->widthInMbs, 120u);
    EXPECT_EQ(set->heightInMbs(), 68u);
    EXPECT_EQ(set->frameMbsOnly, shape.frameMbsOnly);
  }
}

TEST(SequenceParameterSetTest, RefusesFieldsOutOfRange) {
  BitWriter badPocType;
  badPocType.bits(66, 8);
  badPocType.bits(0, 16);
  badPocType.ue(0);
  badPocType.ue(0);
  badPocType.ue(3);  // pic_order_cnt_type 3 does not exist
  badPocType.ue(1);
  badPocType.flag(false);
  badPocType.ue(10);
  badPocType.ue(10);
  badPocType.flag(true);
  badPocType.trailingBits();
  EXPECT_FALSE(parseSequenceParameterSet(badPocType.bytes()).ok());
  auto cut = sequenceRbsp({"", 100, 1, true, 2, true});
  // Three fixed bytes leave 16 bits of the rest. The id, chroma format, bit depths and two flags
  // take 5 + 3 + 3 + 3 + 1 + 1, so the data stops right before the first scaling list flag.
  cut.resize(5);
  EXPECT_FALSE(parseSequenceParameterSet(cut).ok());
}

// Related fields get different values, such as 3 and 2 for the two reference counts, so that
// reading or writing one in place of the other shows up.
PictureParameterSet everyField() {
  PictureParameterSet set;
  set.id = 7;
  set.sequenceParameterSetId = 3;
  set.entropyCodingMode = true;
  set.bottomFieldPicOrderInFramePresent = true;
  set.numRefIdxL0DefaultActive = 3;
  set.numRefIdxL1DefaultActive = 2;
  set.weightedPred = true;
  set.weightedBipredIdc = 2;
  set.picInitQpMinus26 = -5;
  set.picInitQsMinus26 = 4;
  set.chromaQpIndexOffset = -2;
  set.deblockingFilterControlPresent = true;
  set.constrainedIntraPred = true;
  set.redundantPicCntPresent = true;
  return set;
}

// Fields are compared one by one, so a field added to the set needs a line here to be covered.
void expectSame(const PictureParameterSet& a, const PictureParameterSet& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.sequenceParameterSetId, b.sequenceParameterSetId);
  EXPECT_EQ(a.entropyCodingMode, b.entropyCodingMode);
  EXPECT_EQ(a.bottomFieldPicOrderInFramePresent, b.bottomFieldPicOrderInFramePresent);
  EXPECT_EQ(a.numSliceGroups, b.numSliceGroups);
  EXPECT_EQ(a.numRefIdxL0DefaultActive, b.numRefIdxL0DefaultActive);
  EXPECT_EQ(a.numRefIdxL1DefaultActive, b.numRefIdxL1DefaultActive);
  EXPECT_EQ(a.weightedPred, b.weightedPred);
  EXPECT_EQ(a.weightedBipredIdc, b.weightedBipredIdc);
  EXPECT_EQ(a.picInitQpMinus26, b.picInitQpMinus26);
  EXPECT_EQ(a.picInitQsMinus26, b.picInitQsMinus26);
  EXPECT_EQ(a.chromaQpIndexOffset, b.chromaQpIndexOffset);
  EXPECT_EQ(a.deblockingFilterControlPresent, b.deblockingFilterControlPresent);
  EXPECT_EQ(a.constrainedIntraPred, b.constrainedIntraPred);
  EXPECT_EQ(a.redundantPicCntPresent, b.redundantPicCntPresent);
  // Leaves this function when only one side has an extension; otherwise the dereferences below
  // could hit an empty optional.
  ASSERT_EQ(a.extension.has_value(), b.extension.has_value());
  if (a.extension) {
    EXPECT_EQ(a.extension->transform8x8Mode, b.extension->transform8x8Mode);
    EXPECT_EQ(a.extension->scalingLists, b.extension->scalingLists);
    EXPECT_EQ(a.extension->secondChromaQpIndexOffset, b.extension->secondChromaQpIndexOffset);
  }
}

TEST(PictureParameterSetTest, WritesWhatItReads) {
  SequenceParameterSet yuv420;
  SequenceParameterSet yuv444;
  yuv444.chromaFormatIdc = 3;
  // A full 4x4 list, one that ends early (its next scale would be 0), one
  // that asks for the default, an absent one, and full 8x8 lists.
  const std::vector<int32_t> full4x4(16, 1);
  // From 8 the scales run 12, 9, 11, 0, and the zero ends the list after four deltas.
  const std::vector<int32_t> endsEarly = {4, -3, 2, -11};
  std::vector<int32_t> full8x8;
  // The scale alternates between 9 and 8 and never reaches 0, so all 64 deltas are present.
  for (int i = 0; i < 64; ++i) full8x8.push_back(i % 2 ? -1 : 1);

  struct Case {
    const char* name;
    // The lists hold deltas, and an empty inner list is an absent one. Their number must fit the
    // mode: none without a matrix, else 6, or 8 with 8x8 transforms, or 12 with those at 4:4:4.
    std::optional<PictureParameterSet::Extension> extension;
    // The parser needs the sequence set because the number of 8x8 lists depends on its chroma
    // format.
    const SequenceParameterSet* sequence;
  };
  const Case cases[] = {
      {"main profile: no extension", std::nullopt, &yuv420},
      {"8x8 transforms, no scaling lists", PictureParameterSet::Extension{true, {}, 3}, &yuv420},
      {"4x4 scaling lists only",
       PictureParameterSet::Extension{false, {full4x4, endsEarly, {-8}, {}, full4x4, {}}, -4},
       &yuv420},
      {"4:2:0 with 8x8 lists",
       PictureParameterSet::Extension{true, {full4x4, endsEarly, {}, {}, {}, {-8}, full8x8, {}}, 0},
       &yuv420},
      {"4:4:4 with 8x8 lists",
       PictureParameterSet::Extension{
           true, {{}, {}, {}, {}, {}, {}, full8x8, {}, {}, full8x8, {-8}, {}}, 12},
       &yuv444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureParameterSet written = everyField();
    written.extension = c.extension;
    const auto rbsp = pictureParameterSetRbsp(written);
    auto read = parsePictureParameterSet(rbsp, *c.sequence);
    ASSERT_TRUE(read.ok()) << read.error().message;
    expectSame(read.value(), written);
    // Writing the parsed set again must give the same bytes, which also covers how the lists were
    // coded.
    EXPECT_EQ(pictureParameterSetRbsp(read.value()), rbsp);
  }
}

TEST(PictureParameterSetTest, SkipsTheSliceGroupMap) {
  SequenceParameterSet sequence;
  sequence.widthInMbs = 4;
  sequence.heightInMapUnits = 3;
  // Each map type has its own payload; type 1 has none and so matches no branch below.
  for (uint32_t mapType = 0; mapType <= 6; ++mapType) {
    SCOPED_TRACE(mapType);
    BitWriter writer;
    writer.ue(1);
    writer.ue(0);
    writer.flag(false);
    writer.flag(false);
    writer.ue(2);  // three slice groups
    writer.ue(mapType);
    if (mapType == 0) {
      for (int i = 0; i < 3; ++i) writer.ue(i + 1);
    } else if (mapType == 2) {
      // Two corner pairs for three groups, since the last group takes whatever the rectangles
      // leave.
      for (int i = 0; i < 2; ++i) {
        writer.ue(i);
        writer.ue(i + 5);
      }
    } else if (mapType >= 3 && mapType <= 5) {
      writer.flag(true);
      writer.ue(1);
    } else if (mapType == 6) {
      writer.ue(11);  // twelve map units, two bits each
      // Three groups need two bits per id, and i % 3 stays within the valid ids 0 to 2.
      for (int i = 0; i < 12; ++i) writer.bits(i % 3, 2);
    }
    writer.ue(4);  // num_ref_idx_l0_default_active_minus1: read after the map
    writer.ue(0);
    writer.flag(false);
    writer.bits(0, 2);
    writer.se(0);
    writer.se(0);
    writer.se(0);
    writer.flag(true);
    writer.flag(false);
    writer.flag(false);
    writer.trailingBits();
    auto read = parsePictureParameterSet(writer.bytes(), sequence);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->numSliceGroups, 3u);
    // Stored as 4, read as 5. A map skipped by the wrong number of bits would put this code, and
    // the lone set flag near the end, out of place.
    EXPECT_EQ(read->numRefIdxL0DefaultActive, 5u);
    EXPECT_TRUE(read->deblockingFilterControlPresent);
    EXPECT_FALSE(read->extension);
  }
}

}  // namespace
}  // namespace vesk

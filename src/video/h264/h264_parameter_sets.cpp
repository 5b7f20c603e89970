/*
 * Parses H.264 sequence and picture parameter sets and writes a picture parameter set back. Fields
 * have no markers, so each parser must consume every one in coded order, including those it
 * discards, to reach the next. Reads that run out give zeros, and the parsers test the reader once
 * near the end; values that steer loops are checked as soon as they are read. The picture parser
 * needs the matching sequence set, since its chroma format and size decide how much there is to
 * read. Scaling lists stay as coded deltas, which lets the writer repeat them unchanged.
 */
#include "video/h264/h264_parameter_sets.h"

#include <initializer_list>

#include "video/h264/h264_bits.h"
#include "video/h264/h264_nal.h"

namespace vesk {

namespace {

// Profiles whose sequence parameter sets carry chroma format, bit depths and
// scaling matrices.
bool hasChromaFields(uint32_t profileIdc) {
  for (uint32_t profile : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
    if (profileIdc == profile) return true;
  }
  return false;
}

// scaling_list(): the delta_scale values as coded; a list ends early where
// a delta makes the next scale 0.
std::vector<int32_t> readScalingList(BitReader& reader, int size) {
  std::vector<int32_t> deltas;
  int32_t lastScale = 8;
  int32_t nextScale = 8;
  // A first delta of -8 makes the next scale 0, so the list ends after that one value. A list that
  // is present holds at least one delta, which leaves an empty vector free to mean an absent list.
  for (int j = 0; j < size && nextScale != 0 && reader.ok(); ++j) {
    const int32_t delta = reader.se();
    deltas.push_back(delta);
    // Adding 256 keeps the sum positive for deltas from -128 to 127, so the remainder is a scale
    // from 0 to 255.
    nextScale = (lastScale + delta + 256) % 256;
    if (nextScale != 0) lastScale = nextScale;
  }
  return deltas;
}

// The scaling_list_present flags and lists after a *_scaling_matrix_present_flag.
std::vector<std::vector<int32_t>> readScalingLists(BitReader& reader, int count) {
  std::vector<std::vector<int32_t>> lists;
  for (int i = 0; i < count && reader.ok(); ++i) {
    // The first six lists are for 4x4 blocks and the rest for 8x8. An absent list still gets its
    // entry, because the index decides the size and the writer emits one flag per entry.
    lists.push_back(reader.flag() ? readScalingList(reader, i < 6 ? 16 : 64)
                                  : std::vector<int32_t>{});
  }
  return lists;
}

// The deltas are signed 8-bit values by the standard, though their code can carry far larger ones.
bool outOfRange(const std::vector<std::vector<int32_t>>& lists) {
  for (const auto& list : lists) {
    for (int32_t delta : list) {
      if (delta < -128 || delta > 127) return true;
    }
  }
  return false;
}

}  // namespace

Result<SequenceParameterSet> parseSequenceParameterSet(std::span<const uint8_t> rbsp) {
  BitReader reader(rbsp);
  SequenceParameterSet set;
  set.profileIdc = reader.bits(8);
  reader.bits(8);  // constraint_set flags and reserved bits
  reader.bits(8);  // level_idc
  set.id = reader.ue();
  bool badScaling = false;
  if (hasChromaFields(set.profileIdc)) {
    set.chromaFormatIdc = reader.ue();
    // The flag is coded only for 4:4:4; reading it for other formats would shift every later field
    // by a bit.
    if (set.chromaFormatIdc == 3) set.separateColourPlane = reader.flag();
    const uint32_t bitDepthLumaMinus8 = reader.ue();
    const uint32_t bitDepthChromaMinus8 = reader.ue();
    // Bit depths are coded less 8, so 6 stands for 14 bits, the highest allowed.
    if (bitDepthLumaMinus8 > 6 || bitDepthChromaMinus8 > 6) {
      return malformedH264("The sequence parameter set has an invalid bit depth");
    }
    reader.flag();  // qpprime_y_zero_transform_bypass_flag
    if (reader.flag()) {
      // Six 4x4 lists are followed by two 8x8 lists, or by six in 4:4:4, where the chroma planes
      // have their own.
      badScaling = outOfRange(readScalingLists(reader, set.chromaFormatIdc != 3 ? 8 : 12));
    }
  }
  set.log2MaxFrameNum = reader.ue() + 4;
  set.picOrderCntType = reader.ue();
  if (set.picOrderCntType == 0) {
    set.log2MaxPicOrderCntLsb = reader.ue() + 4;
  } else if (set.picOrderCntType == 1) {
    reader.flag();  // delta_pic_order_always_zero_flag
    reader.se();    // offset_for_non_ref_pic
    reader.se();    // offset_for_top_to_bottom_field
    const uint32_t cycle = reader.ue();
    // Checked before the loop, which would otherwise run as often as the stream says.
    if (cycle > 255) return malformedH264("The sequence parameter set has an invalid POC cycle");
    for (uint32_t i = 0; i < cycle; ++i) reader.se();  // offset_for_ref_frame
  }
  set.maxNumRefFrames = reader.ue();
  set.gapsInFrameNumAllowed = reader.flag();
  set.widthInMbs = reader.ue() + 1;
  set.heightInMapUnits = reader.ue() + 1;
  set.frameMbsOnly = reader.flag();
  // Comes before the range checks, because fields lost to a short input read as 0 and could pass
  // for valid values.
  if (!reader.ok()) return malformedH264("The sequence parameter set is cut short");
  if (set.id > 31 || set.chromaFormatIdc > 3 || badScaling || set.log2MaxFrameNum > 16 ||
      set.picOrderCntType > 2 || set.log2MaxPicOrderCntLsb > 16 || set.maxNumRefFrames > 16 ||
      set.widthInMbs > 65536 || set.heightInMapUnits > 65536) {
    return malformedH264("The sequence parameter set has a field out of range");
  }
  return set;
}

Result<PictureParameterSet> parsePictureParameterSet(std::span<const uint8_t> rbsp,
                                                     const SequenceParameterSet& sequence) {
  BitReader reader(rbsp);
  PictureParameterSet set;
  set.id = reader.ue();
  set.sequenceParameterSetId = reader.ue();
  set.entropyCodingMode = reader.flag();
  set.bottomFieldPicOrderInFramePresent = reader.flag();
  set.numSliceGroups = reader.ue() + 1;
  // Checked here because the count drives the loops below and the width of each map entry.
  if (set.numSliceGroups > 8) {
    return malformedH264("The picture parameter set has too many slice groups");
  }
  // The map is not kept, but it has to be read to find the fields behind it. Type 1 has no branch
  // because it codes nothing more.
  if (set.numSliceGroups > 1) {
    const uint32_t mapType = reader.ue();
    if (mapType == 0) {
      for (uint32_t i = 0; i < set.numSliceGroups; ++i) reader.ue();  // run_length_minus1
    } else if (mapType == 2) {
      // The last group has no rectangle: it takes whatever the others leave.
      for (uint32_t i = 0; i + 1 < set.numSliceGroups; ++i) {
        reader.ue();  // top_left
        reader.ue();  // bottom_right
      }
    } else if (mapType >= 3 && mapType <= 5) {
      reader.flag();  // slice_group_change_direction_flag
      reader.ue();    // slice_group_change_rate_minus1
    } else if (mapType == 6) {
      const uint32_t mapUnits = reader.ue() + 1;
      if (mapUnits > sequence.widthInMbs * sequence.heightInMapUnits) {
        return malformedH264("The picture parameter set has an invalid slice group map");
      }
      // The smallest width that can number every group: 5 groups need 3 bits, since 4 < 5 <= 8.
      int idBits = 0;
      while ((1u << idBits) < set.numSliceGroups) ++idBits;
      for (uint32_t i = 0; i < mapUnits && reader.ok(); ++i) reader.bits(idBits);
    } else if (mapType > 6) {
      return malformedH264("The picture parameter set has an invalid slice group map");
    }
  }
  set.numRefIdxL0DefaultActive = reader.ue() + 1;
  set.numRefIdxL1DefaultActive = reader.ue() + 1;
  set.weightedPred = reader.flag();
  set.weightedBipredIdc = reader.bits(2);
  set.picInitQpMinus26 = reader.se();
  set.picInitQsMinus26 = reader.se();
  set.chromaQpIndexOffset = reader.se();
  set.deblockingFilterControlPresent = reader.flag();
  set.constrainedIntraPred = reader.flag();
  set.redundantPicCntPresent = reader.flag();
  bool badScaling = false;
  // Nothing announces the extension; it is there if data remains before the stop bit. Otherwise
  // the optional stays empty, so the writer leaves it out too.
  if (reader.moreRbspData()) {
    PictureParameterSet::Extension extension;
    extension.transform8x8Mode = reader.flag();
    if (reader.flag()) {
      // Without the 8x8 transform only the six 4x4 lists are coded; with it the total is 8, or 12
      // in 4:4:4.
      const int count =
          6 + (extension.transform8x8Mode ? (sequence.chromaFormatIdc != 3 ? 2 : 6) : 0);
      extension.scalingLists = readScalingLists(reader, count);
      badScaling = outOfRange(extension.scalingLists);
    }
    extension.secondChromaQpIndexOffset = reader.se();
    set.extension = std::move(extension);
  }
  if (!reader.ok()) return malformedH264("The picture parameter set is cut short");
  const auto badQpOffset = [](int32_t offset) { return offset < -12 || offset > 12; };
  if (set.id > 255 || set.sequenceParameterSetId > 31 || set.numRefIdxL0DefaultActive > 32 ||
      set.numRefIdxL1DefaultActive > 32 || set.weightedBipredIdc > 2 || badScaling ||
      badQpOffset(set.chromaQpIndexOffset) ||
      (set.extension && badQpOffset(set.extension->secondChromaQpIndexOffset))) {
    return malformedH264("The picture parameter set has a field out of range");
  }
  return set;
}

// The order must mirror parsePictureParameterSet field by field. The slice group count in the set
// is not consulted.
std::vector<uint8_t> pictureParameterSetRbsp(const PictureParameterSet& set) {
  BitWriter writer;
  writer.ue(set.id);
  writer.ue(set.sequenceParameterSetId);
  writer.flag(set.entropyCodingMode);
  writer.flag(set.bottomFieldPicOrderInFramePresent);
  writer.ue(0);  // num_slice_groups_minus1
  // Both counts must be at least 1, as they are in a parsed set; 0 would wrap around to a value
  // ue() cannot code.
  writer.ue(set.numRefIdxL0DefaultActive - 1);
  writer.ue(set.numRefIdxL1DefaultActive - 1);
  writer.flag(set.weightedPred);
  writer.bits(set.weightedBipredIdc, 2);
  writer.se(set.picInitQpMinus26);
  writer.se(set.picInitQsMinus26);
  writer.se(set.chromaQpIndexOffset);
  writer.flag(set.deblockingFilterControlPresent);
  writer.flag(set.constrainedIntraPred);
  writer.flag(set.redundantPicCntPresent);
  if (set.extension) {
    writer.flag(set.extension->transform8x8Mode);
    writer.flag(!set.extension->scalingLists.empty());
    for (const auto& list : set.extension->scalingLists) {
      writer.flag(!list.empty());
      // No length is written: a reader stops at the full size or at the delta that makes the scale
      // 0, just as when the list was read.
      for (int32_t delta : list) writer.se(delta);
    }
    writer.se(set.extension->secondChromaQpIndexOffset);
  }
  // Without the stop bit a reader could not tell where the data ends, nor whether an extension
  // follows.
  writer.trailingBits();
  return writer.bytes();
}

}  // namespace vesk

#pragma once
// H.264 sequence and picture parameter sets: the fields a slice header
// depends on, parsed from RBSP bytes, and a picture parameter set written
// back.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace vesk {

// The fields of a sequence parameter set up to the frame size; the cropping
// and VUI after it are not read.
struct SequenceParameterSet {
  uint32_t profileIdc = 0;
  uint32_t id = 0;
  uint32_t chromaFormatIdc = 1;
  bool separateColourPlane = false;  // 4:4:4 coded as three colour planes
  uint32_t log2MaxFrameNum = 4;      // frame_num is this many bits wide
  uint32_t picOrderCntType = 0;
  uint32_t log2MaxPicOrderCntLsb = 4;  // pic_order_cnt_type 0 only
  uint32_t maxNumRefFrames = 0;
  bool gapsInFrameNumAllowed = false;
  uint32_t widthInMbs = 0;
  uint32_t heightInMapUnits = 0;
  bool frameMbsOnly = true;

  uint32_t heightInMbs() const { return heightInMapUnits * (frameMbsOnly ? 1 : 2); }
};

// Every field of a picture parameter set, except the slice group map of a
// stream with several slice groups, which is skipped.
struct PictureParameterSet {
  uint32_t id = 0;
  uint32_t sequenceParameterSetId = 0;
  bool entropyCodingMode = false;  // CABAC when set, CAVLC when not
  bool bottomFieldPicOrderInFramePresent = false;
  uint32_t numSliceGroups = 1;
  uint32_t numRefIdxL0DefaultActive = 1;
  uint32_t numRefIdxL1DefaultActive = 1;
  bool weightedPred = false;
  uint32_t weightedBipredIdc = 0;
  int32_t picInitQpMinus26 = 0;
  int32_t picInitQsMinus26 = 0;
  int32_t chromaQpIndexOffset = 0;
  bool deblockingFilterControlPresent = false;
  bool constrainedIntraPred = false;
  bool redundantPicCntPresent = false;

  // The fields High profile adds at the end, when present.
  struct Extension {
    bool transform8x8Mode = false;
    // One entry per pic_scaling_list_present_flag: the list's delta_scale
    // values as coded, empty when the list is not present. No entries when
    // pic_scaling_matrix_present_flag is 0.
    std::vector<std::vector<int32_t>> scalingLists;
    int32_t secondChromaQpIndexOffset = 0;
  };
  std::optional<Extension> extension;
};

// Parse an RBSP (after the NAL header byte), or tell what is wrong with it.
Result<SequenceParameterSet> parseSequenceParameterSet(std::span<const uint8_t> rbsp);
// The sequence parameter set it refers to gives the number of scaling lists.
Result<PictureParameterSet> parsePictureParameterSet(std::span<const uint8_t> rbsp,
                                                     const SequenceParameterSet& sequence);

// The RBSP of a picture parameter set with one slice group (the NAL header
// byte not included), trailing bits included.
std::vector<uint8_t> pictureParameterSetRbsp(const PictureParameterSet& set);

}  // namespace vesk

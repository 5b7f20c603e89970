#include "video/h264/h264_splicer.h"

#include <algorithm>

#include "video/h264/h264_bits.h"
#include "video/h264/h264_nal.h"

namespace vesk {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
// nal_ref_idc of our frames: they must be reference frames, since with
// pic_order_cnt_type 2 two non-reference frames may not follow each other;
// x264 marks its P frames the same way.
constexpr int kSkipRefIdc = 2;
constexpr uint32_t kSliceTypeP = 5;  // P, and every slice of the picture is P
// The slice header fields up to frame_num take a dozen bytes at most; this
// many payload bytes always hold them.
constexpr size_t kSliceHeadBytes = 64;

struct FrameNumField {
  size_t offset = 0;  // in bits, from the start of the RBSP after the NAL header
  uint32_t value = 0;
};

// Finds frame_num in a slice header: after first_mb_in_slice, slice_type and
// pic_parameter_set_id (colour_plane_id is absent: the splicer refuses
// separately coded colour planes).
Result<FrameNumField> findFrameNum(std::span<const uint8_t> rbsp,
                                   const SequenceParameterSet& sequence,
                                   uint32_t pictureParameterSetId) {
  BitReader reader(rbsp);
  reader.ue();  // first_mb_in_slice
  const uint32_t sliceType = reader.ue();
  const uint32_t pps = reader.ue();
  FrameNumField field;
  field.offset = reader.position();
  field.value = reader.bits(static_cast<int>(sequence.log2MaxFrameNum));
  if (!reader.ok()) return malformedH264("A slice header is cut short");
  if (sliceType > 9) return malformedH264("A slice header has an invalid slice type");
  if (pps != pictureParameterSetId) {
    return malformedH264("A slice refers to a picture parameter set the stream does not have");
  }
  return field;
}

std::string shapeProblem(const SequenceParameterSet& sequence,
                         const PictureParameterSet& pictures) {
  if (sequence.picOrderCntType != 2) {
    return "Pictures are counted with pic_order_cnt_type " +
           std::to_string(sequence.picOrderCntType) + ", not in decoding order";
  }
  if (sequence.maxNumRefFrames != 1) {
    return "The stream keeps " + std::to_string(sequence.maxNumRefFrames) +
           " reference frames; frames may refer only to the previous one";
  }
  if (!sequence.frameMbsOnly) return "The stream may hold interlaced pictures";
  if (sequence.separateColourPlane) return "The colour planes are coded separately";
  if (pictures.numSliceGroups != 1) return "The pictures have several slice groups";
  return {};
}

}  // namespace

Result<H264Splicer> H264Splicer::fromParameterSets(std::span<const uint8_t> annexB) {
  std::vector<SequenceParameterSet> sequences;
  std::vector<std::span<const uint8_t>> pictureUnits;
  for (const NalUnitPlace& place : findNalUnits(annexB)) {
    if (place.end <= place.begin) continue;
    const auto unit = annexB.subspan(place.begin, place.end - place.begin);
    if (nalType(unit[0]) == kNalSequenceParameterSet) {
      auto sequence = parseSequenceParameterSet(rbspFromPayload(unit.subspan(1)));
      if (!sequence.ok()) return sequence.error();
      sequences.push_back(sequence.value());
    } else if (nalType(unit[0]) == kNalPictureParameterSet) {
      pictureUnits.push_back(unit);
    }
  }
  std::vector<PictureParameterSet> pictures;
  for (const auto unit : pictureUnits) {
    const auto rbsp = rbspFromPayload(unit.subspan(1));
    // The sequence parameter set id comes second: find its set first, for
    // the fields that depend on it.
    BitReader ids(rbsp);
    ids.ue();
    const uint32_t sequenceId = ids.ue();
    const auto sequence = std::find_if(sequences.begin(), sequences.end(),
                                       [&](const auto& s) { return s.id == sequenceId; });
    if (!ids.ok() || sequence == sequences.end()) {
      return malformedH264("A picture parameter set refers to a missing sequence parameter set");
    }
    auto parsed = parsePictureParameterSet(rbsp, *sequence);
    if (!parsed.ok()) return parsed.error();
    pictures.push_back(parsed.value());
  }
  if (sequences.empty() || pictures.empty()) {
    return malformedH264("The stream's header lacks its parameter sets");
  }

  H264Splicer splicer;
  if (sequences.size() != 1 || pictures.size() != 1) {
    splicer.reason_ = "The stream has " + std::to_string(sequences.size()) + " sequence and " +
                      std::to_string(pictures.size()) + " picture parameter sets, not one of each";
    return splicer;
  }
  splicer.sequence_ = sequences.front();
  splicer.encoderPictures_ = pictures.front();
  splicer.reason_ = shapeProblem(splicer.sequence_, splicer.encoderPictures_);
  if (splicer.canSplice()) splicer.prepareSkipSlice();
  return splicer;
}

void H264Splicer::prepareSkipSlice() {
  // Our picture parameter set: the encoder's with an id of its own, CAVLC,
  // and the choices that keep our slice header short and our pictures exact
  // copies: one reference index, no weighted prediction, deblocking under
  // the slice's control, no redundant pictures.
  PictureParameterSet ours = encoderPictures_;
  ours.id = (encoderPictures_.id + 1) % 256;
  ours.entropyCodingMode = false;
  ours.bottomFieldPicOrderInFramePresent = false;
  ours.numRefIdxL0DefaultActive = 1;
  ours.weightedPred = false;
  ours.deblockingFilterControlPresent = true;
  ours.redundantPicCntPresent = false;
  extraParameterSet_.assign(std::begin(kStartCode), std::end(kStartCode));
  extraParameterSet_.push_back(static_cast<uint8_t>(3 << 5 | kNalPictureParameterSet));
  appendPayload(extraParameterSet_, pictureParameterSetRbsp(ours));

  BitWriter slice;
  slice.ue(0);  // first_mb_in_slice
  slice.ue(kSliceTypeP);
  slice.ue(ours.id);
  skipFrameNumOffset_ = slice.position();
  slice.bits(0, static_cast<int>(sequence_.log2MaxFrameNum));
  slice.flag(false);  // num_ref_idx_active_override_flag
  slice.flag(false);  // ref_pic_list_modification_flag_l0
  slice.flag(false);  // adaptive_ref_pic_marking_mode_flag: sliding window
  slice.se(0);        // slice_qp_delta
  slice.ue(1);        // disable_deblocking_filter_idc: off
  // slice_data: one run of skipped macroblocks over the whole picture.
  slice.ue(sequence_.widthInMbs * sequence_.heightInMbs());
  slice.trailingBits();
  skipSlice_ = slice.bytes();
}

Result<std::vector<uint8_t>> H264Splicer::renumber(std::span<const uint8_t> packet) {
  if (!canSplice()) return Error{reason_};
  const std::vector<NalUnitPlace> places = findNalUnits(packet);
  int slices = 0;
  int idrSlices = 0;
  int refIdc = 0;
  for (const NalUnitPlace& place : places) {
    if (place.end <= place.begin) continue;
    const uint8_t header = packet[place.begin];
    if (nalType(header) != kNalSlice && nalType(header) != kNalIdrSlice) continue;
    ++slices;
    if (nalType(header) == kNalIdrSlice) ++idrSlices;
    refIdc = std::max(refIdc, nalRefIdc(header));
  }
  if (slices == 0) return malformedH264("An encoder packet holds no slice");
  if (idrSlices != 0 && idrSlices != slices) {
    return malformedH264("An encoder packet mixes IDR and other slices");
  }
  const bool idr = idrSlices != 0;
  if (!idr && !previousRefFrameNum_) {
    return malformedH264("The encoder's stream does not start with an IDR picture");
  }
  const uint32_t maxFrameNum = 1u << sequence_.log2MaxFrameNum;
  const uint32_t frameNum = idr ? 0 : (*previousRefFrameNum_ + 1) % maxFrameNum;

  std::vector<uint8_t> out;
  out.reserve(packet.size() + 16);
  for (const NalUnitPlace& place : places) {
    out.insert(out.end(), packet.begin() + place.prefix, packet.begin() + place.begin);
    const auto unit = packet.subspan(place.begin, place.end - place.begin);
    if (!unit.empty() && (nalType(unit[0]) == kNalSlice || nalType(unit[0]) == kNalIdrSlice)) {
      if (Status failed = renumberSlice(unit, frameNum, out)) return *failed;
    } else {
      out.insert(out.end(), unit.begin(), unit.end());
    }
  }
  out.insert(out.end(), packet.begin() + places.back().end, packet.end());
  if (refIdc != 0) previousRefFrameNum_ = frameNum;
  return out;
}

Status H264Splicer::renumberSlice(std::span<const uint8_t> unit, uint32_t frameNum,
                                  std::vector<uint8_t>& out) const {
  const auto payload = unit.subspan(1);
  // Most slices keep their number (no frame of ours since the last IDR
  // picture): read the head only, and copy those as they are.
  const auto head = rbspFromPayload(payload.first(std::min(payload.size(), kSliceHeadBytes)));
  auto field = findFrameNum(head, sequence_, encoderPictures_.id);
  if (!field.ok()) return field.error();
  if (field->value == frameNum) {
    out.insert(out.end(), unit.begin(), unit.end());
    return std::nullopt;
  }
  // frame_num has a fixed width: overwriting it moves no other bit. Only the
  // emulation prevention bytes may change.
  std::vector<uint8_t> rbsp = rbspFromPayload(payload);
  overwriteBits(rbsp, field->offset, static_cast<int>(sequence_.log2MaxFrameNum), frameNum);
  out.push_back(unit[0]);
  appendPayload(out, rbsp);
  return std::nullopt;
}

Result<std::vector<uint8_t>> H264Splicer::skipFrame() {
  if (!canSplice()) return Error{reason_};
  if (!previousRefFrameNum_) {
    return Error{"There is no frame to repeat yet"};
  }
  const uint32_t frameNum = (*previousRefFrameNum_ + 1) % (1u << sequence_.log2MaxFrameNum);
  std::vector<uint8_t> rbsp = skipSlice_;
  overwriteBits(rbsp, skipFrameNumOffset_, static_cast<int>(sequence_.log2MaxFrameNum), frameNum);
  std::vector<uint8_t> frame(std::begin(kStartCode), std::end(kStartCode));
  frame.push_back(static_cast<uint8_t>(kSkipRefIdc << 5 | kNalSlice));
  appendPayload(frame, rbsp);
  previousRefFrameNum_ = frameNum;
  return frame;
}

}  // namespace vesk

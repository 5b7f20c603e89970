#pragma once
// Repeated pictures spliced into an encoder's H.264 stream without encoding them.
//
// When a slot repeats the picture before it, the writer can hand the muxer
// skipFrame() instead of a packet from the encoder: a P picture whose every
// macroblock is P_Skip, which decodes to an exact copy of the previous picture
// (a single reference frame, zero motion, no residual, no deblocking). Such a
// frame costs microseconds where the encoder spends milliseconds on a picture
// it has already seen.
//
// Our frames sit between the encoder's, so the encoder's frame numbers no
// longer count every frame: every encoder packet goes through renumber() once
// the splicer is in use. The slices of our frames use a picture parameter set
// of their own (CAVLC, so that they need no arithmetic coder), which must be
// in the stream's header: extraParameterSet().
//
// Input and output are Annex B bytes (start codes), as libx264 writes them
// through libavcodec with global headers: the parameter sets in the codec's
// extradata, one whole frame per packet. Frames pass through the splicer in
// the order they go to the file: a copy of a frame the encoder still holds is
// made once that frame has come out and been renumbered.
//
// Splicing needs one sequence and one picture parameter set, pictures in
// decoding order (pic_order_cnt_type 2: no B-frames), one reference frame (so
// that no encoder frame refers to a frame we replaced) and progressive
// frames; canSplice() says whether the stream has that shape. Forced
// keyframes are fine: an IDR picture restarts the count.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "video/h264/h264_parameter_sets.h"

namespace vesk {

class H264Splicer {
 public:
  // From the encoder's parameter sets (Annex B): an error when they cannot be
  // parsed, a splicer whose canSplice() is false when the stream's shape does
  // not allow splicing.
  static Result<H264Splicer> fromParameterSets(std::span<const uint8_t> annexB);

  bool canSplice() const { return reason_.empty(); }
  // Why not, in a sentence; empty when splicing is possible.
  const std::string& whyNotSpliceable() const { return reason_; }

  // The picture parameter set of our frames as an Annex B NAL unit (start
  // code included), to append to the encoder's extradata before the file's
  // header is written. Empty when splicing is not possible.
  const std::vector<uint8_t>& extraParameterSet() const { return extraParameterSet_; }

  // One encoder packet (all the slices of one frame, Annex B) with the
  // frame_num of every slice set to the count of frames so far, ours
  // included; every other byte, and every other NAL unit, as it was. Counts
  // the frame. The first packet must be an IDR picture; every IDR picture
  // restarts the count. An error when splicing is not possible or the packet
  // is not one frame of this stream.
  Result<std::vector<uint8_t>> renumber(std::span<const uint8_t> packet);

  // The next frame, a copy of the previous one, as one Annex B packet. Counts
  // the frame. An error before the first packet or when splicing is not possible.
  Result<std::vector<uint8_t>> skipFrame();

 private:
  H264Splicer() = default;
  void prepareSkipSlice();
  Status renumberSlice(std::span<const uint8_t> unit, uint32_t frameNum,
                       std::vector<uint8_t>& out) const;

  std::string reason_;
  SequenceParameterSet sequence_;
  PictureParameterSet encoderPictures_;
  std::vector<uint8_t> extraParameterSet_;
  // Our slice's RBSP with frame_num 0, and where frame_num lies in it.
  std::vector<uint8_t> skipSlice_;
  size_t skipFrameNumOffset_ = 0;
  // frame_num of the last reference frame; none before the first IDR picture.
  std::optional<uint32_t> previousRefFrameNum_;
};

}  // namespace vesk

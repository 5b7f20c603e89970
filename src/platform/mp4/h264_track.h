#pragma once
// The H.264 track of an MPEG-4 file, written slot by slot: x264, the splicer
// and the file. One thread at a time, no locks and no threads of its own
// (x264 runs its own); the video writer drives it from its encoding thread.
//
// A slot is one 1 / fps interval of the recording, numbered from zero. Slots
// come in increasing order; a lost slot has no frame, and the frame before it
// lasts until the next one. Which slot becomes what:
// - Key frames go by slot, not by x264's count of the frames it was given (a
//   slot may reach the file without passing x264): the first slot, then the
//   first slot at least keyFrameInterval slots after the last key slot.
//   When a key slot is lost the next slot to come is the key, and the count
//   starts over there: no group of pictures is ever longer than the interval.
// - A slot that repeats the picture of the slot before does not go through
//   x264 where the stream allows it: the file gets the splicer's copy of the
//   previous frame (h264_splicer.h), a few bytes that decode to exactly that
//   frame. While x264 still holds the frame a copy repeats (it holds each
//   frame until the next one tells how long it lasts), the copy waits and
//   goes to the file right after that frame. A repeat goes through x264
//   after all on a key slot (a copy cannot start a group), while x264 holds
//   a key frame (so that the key frame, which closes the file's fragment
//   before it, leaves x264 within a few slots) and in a stream whose shape
//   cannot be spliced: slower, never wrong.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/libav/av_handles.h"
#include "platform/mp4/h264_encoder.h"
#include "platform/mp4/mp4_file.h"
#include "platform/video_writer.h"
#include "video/h264/h264_splicer.h"

namespace vesk {

class H264Track {
 public:
  // Creates the file at `path` for the stream of `encoder`, which was opened
  // for `settings`; `onFragment` hears of each fragment put on disk.
  static Result<std::unique_ptr<H264Track>> create(const std::filesystem::path& path,
                                                   const VideoSettings& settings,
                                                   std::unique_ptr<H264Encoder> encoder,
                                                   FragmentListener onFragment = {});

  // Puts the picture (yuv420p, the encoder's size) in the file at `slot`;
  // `repeatsPrevious`: it is the picture of the slot written before. Sets the
  // picture's time and type, which x264 reads.
  Status write(AVFrame& picture, int64_t slot, bool repeatsPrevious);

  // Drains x264 and completes the file. Nothing is written after it.
  Status finish();

  // Closes the file as it stands, incomplete, for the caller to remove.
  // Nothing is written after it; once finished, it does nothing.
  void abandon();

 private:
  H264Track(int64_t keyFrameInterval, std::unique_ptr<H264Encoder> encoder,
            std::optional<H264Splicer> splicer, PacketPtr packet, std::unique_ptr<Mp4File> output);

  // packet_, emptied and holding a copy of `bytes`.
  Result<AVPacket*> packetOf(const std::vector<uint8_t>& bytes);
  Status writeCopyOfPrevious(int64_t slot);
  Status writeEncoded(AVPacket& packet);

  const int64_t keyFrameInterval_;
  std::unique_ptr<H264Encoder> encoder_;
  std::optional<H264Splicer> splicer_;  // only when the stream can be spliced
  PacketPtr packet_;                    // what goes to the file when x264's packet is rewritten
  std::unique_ptr<Mp4File> output_;     // null once finished or abandoned
  int64_t nextKeySlot_ = 0;             // the slot that must start the next group of pictures
  // With a splicer: the frames given to x264 and not yet out of it, oldest first.
  struct Held {
    bool key;
    std::vector<int64_t> copies;  // the slots after it that repeat it
  };
  std::deque<Held> inEncoder_;
};

}  // namespace vesk

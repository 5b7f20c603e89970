#pragma once
// The real libx264 and libavcodec's H.264 decoder, in memory, for tests of
// what we do to the encoder's stream: an encoder opened as the writer opens
// it, test pictures, and a strict decoder that reports every complaint and
// the frame number of every slice it reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/libav/av_handles.h"

namespace vesk::test {

using Bytes = std::vector<uint8_t>;

struct EncoderShape {
  int width = 320;
  int height = 240;
  int threads = 1;
  std::string x264Params;  // added after the writer's own
};

// libx264 with the writer's settings (ultrafast, High profile, CABAC, 8x8
// transforms, sliced threads, global header, average bit rate), keyframes only
// when forced, forced keyframes as IDR pictures, and every frame handed out
// as soon as it is encoded.
CodecContextPtr openTestEncoder(const EncoderShape& shape);

// A picture that differs from every other id everywhere: gradients, a moving
// textured block, and colour.
FramePtr testPicture(int width, int height, int id);

// Encodes one picture (a forced keyframe when `keyframe`) and returns the
// packets the encoder hands out for it.
std::vector<Bytes> encodePicture(AVCodecContext& encoder, AVFrame& picture, int64_t pts,
                                 bool keyframe);

struct DecodeReport {
  std::vector<FramePtr> frames;       // in output order
  std::vector<std::string> problems;  // the decoder's warnings and errors, and refused packets
  std::vector<int> sliceFrameNums;    // frame_num of every slice, as the decoder read it
  std::vector<char> sliceTypes;       // 'I', 'P' ... of every slice
};

// Decodes the packets with the given extradata (Annex B or avcC), one thread,
// every error detection on, then drains the decoder.
DecodeReport decodeAll(const Bytes& extradata, const std::vector<Bytes>& packets);

// Whether an Annex B packet holds slices of an IDR picture.
bool holdsIdrPicture(const Bytes& packet);

bool samePixels(const AVFrame& a, const AVFrame& b);

Bytes extradataOf(const AVCodecContext& encoder);

// One sample of an MP4 file as the demuxer reads it: length-prefixed NAL
// units, times in the stream's time base.
struct Mp4Sample {
  Bytes bytes;
  int64_t pts = 0;
  int64_t dts = 0;
  bool key = false;  // listed among the file's sync samples
};

struct Mp4Video {
  Bytes avcC;  // the track's decoder configuration
  AVRational timeBase{0, 1};
  int64_t frameCount = 0;          // as the track header says
  int64_t duration = 0;            // the stream's, in timeBase
  std::vector<Mp4Sample> samples;  // in decoding order
};

// The one video stream of an MP4 file, or what keeps it from being read.
Result<Mp4Video> readMp4(const std::filesystem::path& file);

// The parameter sets of an avcC record, without their length fields.
struct AvcCParameterSets {
  std::vector<Bytes> sequences;
  std::vector<Bytes> pictures;
};
Result<AvcCParameterSets> parseAvcC(const Bytes& record);

}  // namespace vesk::test

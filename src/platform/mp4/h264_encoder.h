#pragma once
// The H.264 encoder of the writer: libx264 through libavcodec, configured from
// the video input settings, fed with yuv420p frames.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/libav/av_handles.h"
#include "platform/video_writer.h"

namespace vesk {

// How x264 trades speed for quality. The defaults are chosen by measurement
// (bench/video_writer.cpp) so that a 2-core machine keeps up.
struct H264Tuning {
  std::string preset;      // empty: x264PresetFor the pixel rate
  int threads = 0;         // x264 threads; 0 lets x264 choose
  std::string x264Params;  // more x264 options, "key=value:key=value"
};

// x264's fastest preset, used above 1920x1080 at 30 fps.
inline constexpr const char* kFastestPreset = "ultrafast";

// The lowest quantiser x264 may choose: every decoder we know of takes its frames.
inline constexpr int kMinQuantiser = 12;

// The best-quality x264 preset that still encodes this many pixels per second
// in real time, with headroom, on two cores.
const char* x264PresetFor(int64_t pixelsPerSecond);

class H264Encoder {
 public:
  // Opens the encoder, or tells why it refuses these settings.
  static Result<std::unique_ptr<H264Encoder>> open(const VideoSettings& settings,
                                                   const H264Tuning& tuning);

  const AVCodecContext& context() const { return *context_; }

  // Encodes one frame, or drains the encoder when frame is null, and hands
  // every packet that is ready to `sink`, with times in the encoder's time base.
  Status encode(const AVFrame* frame, const std::function<Status(AVPacket&)>& sink);

 private:
  H264Encoder(CodecContextPtr context, PacketPtr packet);

  CodecContextPtr context_;
  PacketPtr packet_;
};

}  // namespace vesk

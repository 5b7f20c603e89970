#include "recorder/video_settings.h"

#include <algorithm>

namespace vesk {

int64_t averageBitRate(int64_t fps, int64_t pxW, int64_t pxH) {
  const int64_t area = pxW * pxH;
  const double mbps = static_cast<double>(fps) * static_cast<double>(area) * 0.035 / 1'000'000;
  const double bitrate = mbps >= 8 ? std::min(mbps, 24.0) * 1'000'000 : 8'000'000;
  return static_cast<int64_t>(bitrate);
}

VideoInputSettings recordingVideoSettings(int64_t fps, int64_t pxW, int64_t pxH) {
  VideoInputSettings settings;
  settings.codec = VideoCodec::h264;
  settings.width = pxW;
  settings.height = pxH;
  settings.colorProperties = {ColorPrimaries::itu709, TransferFunction::itu709,
                              YCbCrMatrix::itu709};
  settings.compressionProperties = {
      .averageBitRate = averageBitRate(fps, pxW, pxH),
      .maxKeyFrameInterval = fps,
      .allowFrameReordering = false,
      .expectedSourceFrameRate = fps,
      .profileLevel = H264ProfileLevel::highAutoLevel,
  };
  return settings;
}

}  // namespace vesk

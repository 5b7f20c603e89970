/*
 * Derives a recording's encoder settings from its frame size and rate: recordingVideoSettings
 * fills the struct and leaves the bit rate to averageBitRate.
 */
#include "recorder/video_settings.h"

#include <algorithm>

namespace vesk {

int64_t averageBitRate(int64_t fps, int64_t pxW, int64_t pxH) {
  const int64_t area = pxW * pxH;
  const double mbps = static_cast<double>(fps) * static_cast<double>(area) * 0.035 / 1'000'000;
  // 3840x2160 at 60 fps gives about 17.4 and is kept; 1920x1080 at 60 fps gives about 4.4, so 8
  // applies.
  const double bitrate = mbps >= 8 ? std::min(mbps, 24.0) * 1'000'000 : 8'000'000;
  return static_cast<int64_t>(bitrate);
}

VideoSettings recordingVideoSettings(int64_t fps, int64_t pxW, int64_t pxH) {
  return VideoSettings{.width = pxW,
                       .height = pxH,
                       .fps = fps,
                       .averageBitRate = averageBitRate(fps, pxW, pxH),
                       .keyFrameInterval = fps};
}

}  // namespace vesk

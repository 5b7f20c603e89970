#pragma once
// How a recording's video is encoded: a key frame every second and a bit rate
// that follows the pixel rate.

#include <cstdint>

#include "platform/video_writer.h"

namespace vesk {

// 0.035 bits per pixel per frame, clamped to 8–24 Mbit/s, truncated to whole
// bits per second.
int64_t averageBitRate(int64_t fps, int64_t pxW, int64_t pxH);

// The settings of the recording's one video input.
VideoSettings recordingVideoSettings(int64_t fps, int64_t pxW, int64_t pxH);

}  // namespace vesk

#pragma once
// How a recording's video is encoded: H.264 High, BT.709, constant frame rate,
// a key frame every second and a bit rate that follows the pixel rate.

#include <cstdint>

#include "platform/video_writer.h"

namespace vesk {

// 0.035 bits per pixel per frame, clamped to 8–24 Mbit/s, truncated to whole
// bits per second.
int64_t averageBitRate(int64_t fps, int64_t pxW, int64_t pxH);

// The settings of the recording's one video input.
VideoInputSettings recordingVideoSettings(int64_t fps, int64_t pxW, int64_t pxH);

}  // namespace vesk

#pragma once
// Making whole a video that an abrupt end (a kill, a crash, a power cut) left
// behind.

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vesk {

struct RepairedVideo {
  int64_t frames = 0;  // the frames the finished file holds
};

class VideoRepair {
 public:
  virtual ~VideoRepair() = default;
  // Finishes the video at `file` as a normal end would have, with every frame
  // it holds whole; what an abrupt end cut short is left out. The file is
  // replaced atomically: after a failure it is as it was. A file that holds
  // no whole frame is left as it is, with 0 frames.
  virtual Result<RepairedVideo> repair(const std::filesystem::path& file) = 0;
};

}  // namespace vesk

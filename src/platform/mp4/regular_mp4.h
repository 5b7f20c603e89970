#pragma once
// Turns the fragmented MP4 open at `fd` (read and write) into a regular one
// in place, as video/mp4/regular_mp4_plan.h plans it: each step is on disk
// before the next, so the file plays whenever the process ends. A failure
// before the old header is rewritten leaves the fragmented file as it was.

#include "base/error.h"

namespace vesk {

Status makeRegularMp4(int fd);

}  // namespace vesk

#pragma once
// VideoRepair for our fragmented MP4 files: the whole fragments of the cut
// file are copied, without decoding, into a new file finished by the muxer
// as a normal end finishes it, which then replaces the old one.

#include "platform/video_repair.h"

namespace vesk {

class Mp4Repair final : public VideoRepair {
 public:
  Mp4Repair();
  Result<RepairedVideo> repair(const std::filesystem::path& file) override;
};

}  // namespace vesk

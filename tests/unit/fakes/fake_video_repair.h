#pragma once
// A VideoRepair that reports a set outcome and notes what it was asked.

#include <filesystem>
#include <vector>

#include "platform/video_repair.h"

namespace vesk {

class FakeVideoRepair final : public VideoRepair {
 public:
  Result<RepairedVideo> outcome = RepairedVideo{0};
  std::vector<std::filesystem::path> repaired;

  Result<RepairedVideo> repair(const std::filesystem::path& file) override {
    repaired.push_back(file);
    return outcome;
  }
};

}  // namespace vesk

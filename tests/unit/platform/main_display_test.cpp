/*
 * Checks that mainDisplayOf picks the display with the primary id if one is given, else the
 * display at 0,0, else the first in the list, and gives 0 for no displays.
 */
#include <gtest/gtest.h>

#include "platform/content.h"

namespace vesk {
namespace {

TEST(MainDisplayTest, PrimaryElseTheOneAtTheOriginElseTheFirst) {
  const Display left{7, {-1280, 0, 1280, 720}, {}};
  const Display origin{8, {0, 0, 1920, 1080}, {}};
  const Display right{9, {1920, 0, 1280, 720}, {}};
  struct Case {
    const char* what;
    std::vector<Display> displays;
    std::optional<uint32_t> primary;
    uint32_t main;
  } cases[] = {
      {"none", {}, std::nullopt, 0},
      {"the primary", {left, origin, right}, 9, 9},
      {"the one at 0,0", {left, origin, right}, std::nullopt, 8},
      {"the first", {left, right}, std::nullopt, 7},
  };
  // One loop runs the whole table, so the case's text has to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(mainDisplayOf(c.displays, c.primary), c.main) << c.what;
}

}  // namespace
}  // namespace vesk

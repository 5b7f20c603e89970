/*
 * Checks how Wayland outputs become displays and screens. addOutputs fills an empty
 * ShareableContent, with a display and a screen at the same index for each output, in the order
 * given; the tests then read bounds, pixel width, scale, name and main display.
 */
#include "platform/wayland/wayland_outputs.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// There is no parameter for y, which keeps its default; the bounds expected below have it at 0.
WaylandOutput output(std::uint32_t name, std::int32_t x, std::int32_t width, std::int32_t height,
                     std::int32_t modeWidth, std::int32_t modeHeight, std::int32_t transform,
                     std::string description) {
  WaylandOutput o;
  o.globalName = name;
  o.name = "OUT-" + std::to_string(name);
  o.description = std::move(description);
  o.x = x;
  o.width = width;
  o.height = height;
  o.modeWidth = modeWidth;
  o.modeHeight = modeHeight;
  o.transform = transform;
  return o;
}

TEST(WaylandOutputsTest, DisplaysInPointsWithThePixelsAcrossAfterTheTurn) {
  ShareableContent content;
  addOutputs({output(7, 1280, 360, 640, 1280, 720, WL_OUTPUT_TRANSFORM_90, ""),
              output(3, 0, 640, 360, 1280, 720, WL_OUTPUT_TRANSFORM_FLIPPED_180, "Panel")},
             content);
  ASSERT_EQ(content.displays.size(), 2u);
  // Turned a quarter: the mode's 720 rows lie across its 360 points.
  EXPECT_EQ(content.displays[0].bounds, (Rect{1280, 0, 360, 640}));
  EXPECT_EQ(content.displays[0].modePixelWidth, 720);
  // 720 pixels over 360 points; the unturned 1280 would give about 3.56.
  EXPECT_DOUBLE_EQ(displayScale(content.displays[0]), 2.0);
  // A half turn, flipped or not, leaves width and height as they are.
  EXPECT_EQ(content.displays[1].modePixelWidth, 1280);
  // Named by the description, else the output's name; no primary: the one at 0,0 is main.
  EXPECT_EQ(content.screens[0].localizedName, "OUT-7");
  EXPECT_EQ(content.screens[1].localizedName, "Panel");
  EXPECT_EQ(content.mainDisplayID, 3u);
}

TEST(WaylandOutputsTest, ABlankDescriptionNamesTheScreenByTheOutputsName) {
  ShareableContent content;
  // White space at both ends is dropped, tabs included, so a description of one space counts as
  // empty and gives way to the output's name.
  addOutputs({output(1, 0, 800, 600, 800, 600, WL_OUTPUT_TRANSFORM_NORMAL, " "),
              output(2, 800, 800, 600, 800, 600, WL_OUTPUT_TRANSFORM_NORMAL, "  Dell U2720Q \t")},
             content);
  EXPECT_EQ(content.screens[0].localizedName, "OUT-1");
  EXPECT_EQ(content.screens[1].localizedName, "Dell U2720Q");
}

TEST(WaylandOutputsTest, AnOutputWithoutAModeHasNoPixelWidth) {
  ShareableContent content;
  // A mode of 0 × 0 means no mode: the pixel width stays unset and the scale falls back to 1.
  addOutputs({output(1, 0, 800, 600, 0, 0, WL_OUTPUT_TRANSFORM_NORMAL, "")}, content);
  EXPECT_EQ(content.displays[0].modePixelWidth, std::nullopt);
  EXPECT_DOUBLE_EQ(displayScale(content.displays[0]), 1.0);
}

}  // namespace
}  // namespace vesk

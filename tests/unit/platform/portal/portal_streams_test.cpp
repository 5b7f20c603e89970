/*
 * Checks how a portal stream is matched to the Wayland output it shows, and the texts that
 * describe both. One test compares a single stream with a single output by type, place and size;
 * the next picks from a list and expects a null pointer when no output or more than one fits. Two
 * helpers build the plain structs that both tests use.
 */
#include "platform/portal/portal_streams.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

WaylandOutput output(std::string name, int x, int y, int w, int h, int modeW, int modeH,
                     int transform = WL_OUTPUT_TRANSFORM_NORMAL) {
  WaylandOutput o;
  o.name = std::move(name);
  o.x = x, o.y = y, o.width = w, o.height = h, o.modeWidth = modeW, o.modeHeight = modeH;
  o.transform = transform;
  return o;
}

PortalStream stream(std::uint32_t type, std::optional<PortalStream::Pair> at,
                    std::optional<PortalStream::Pair> size) {
  return PortalStream{40, type, at, size};
}

TEST(PortalStreamsTest, AStreamShowsTheOutputAtItsPlaceInPointsOrPixels) {
  const WaylandOutput left = output("L", 0, 0, 640, 360, 640, 360);
  // At a scale of 2 the place stays 640,0 in points, whether the stream gives its size in points
  // or in pixels.
  const WaylandOutput hidpi = output("R", 640, 0, 640, 360, 1280, 720);
  // A quarter turn swaps the sides of the 1280 × 720 mode, so the picture is 720 × 1280 pixels
  // over 360 × 640 points.
  const WaylandOutput turned = output("T", 1280, 0, 360, 640, 1280, 720, WL_OUTPUT_TRANSFORM_90);
  struct Case {
    const char* what;
    PortalStream stream;
    // A reference, so the outputs must outlive the table.
    const WaylandOutput& output;
    bool shows;
  };
  const Case cases[] = {
      {"same place and size", stream(1, {{0, 0}}, {{640, 360}}), left, true},
      {"another place", stream(1, {{640, 0}}, {{640, 360}}), left, false},
      {"another size", stream(1, {{0, 0}}, {{800, 600}}), left, false},
      {"a window stream", stream(2, {{0, 0}}, {{640, 360}}), left, false},
      {"points of a 2x output", stream(1, {{640, 0}}, {{640, 360}}), hidpi, true},
      {"pixels of a 2x output", stream(1, {{640, 0}}, {{1280, 720}}), hidpi, true},
      {"pixels of a turned output", stream(1, {{1280, 0}}, {{720, 1280}}), turned, true},
      {"the mode unturned is not its picture", stream(1, {{1280, 0}}, {{1280, 720}}), turned,
       false},
      {"no place: the size decides", stream(1, std::nullopt, {{640, 360}}), left, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(streamShowsOutput(c.stream, c.output), c.shows) << c.what;
  }
}

TEST(PortalStreamsTest, TheOneOutputShownOrNoneWhenAmbiguous) {
  // A and B have the same size, so 640 × 360 without a place fits both and gives null, while 800 ×
  // 600 fits only C.
  const std::vector<WaylandOutput> outputs{output("A", 0, 0, 640, 360, 640, 360),
                                           output("B", 640, 0, 640, 360, 640, 360),
                                           output("C", 1280, 0, 800, 600, 800, 600)};
  EXPECT_EQ(outputShownBy(stream(1, {{640, 0}}, {{640, 360}}), outputs)->name, "B");
  EXPECT_EQ(outputShownBy(stream(1, std::nullopt, {{800, 600}}), outputs)->name, "C");
  EXPECT_EQ(outputShownBy(stream(1, std::nullopt, {{640, 360}}), outputs), nullptr);
  EXPECT_EQ(outputShownBy(stream(1, {{5, 5}}, {{640, 360}}), outputs), nullptr);
  EXPECT_EQ(describeStream(stream(1, {{640, 0}}, {{640, 360}})),
            "a monitor stream of 640×360 at 640,0");
  EXPECT_EQ(describeOutput(outputs[2]), "C (800×600 at 1280,0)");
}

}  // namespace
}  // namespace vesk

/*
 * Checks how the monitor state reported by GNOME's Mutter becomes displays and screens. A logical
 * monitor gives the position, scale and rotation, and names connectors; the physical monitor
 * behind the connector gives the mode's size and the name. The two are joined into bounds in
 * points, and the display's id is computed from the connector, so connectorOf can find the way
 * back from an id.
 */
#include "platform/gnome/mutter_displays.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

MutterMonitor monitor(std::string connector, int w, int h, std::string name = "") {
  return MutterMonitor{std::move(connector), "Vendor", "Model", std::move(name), w, h};
}

MutterLogicalMonitor logical(int x, int y, double scale, std::vector<std::string> connectors,
                             bool primary = false, std::uint32_t transform = 0) {
  return MutterLogicalMonitor{x, y, scale, transform, primary, std::move(connectors)};
}

struct LayoutCase {
  const char* what;
  MutterDisplayState state;
  std::vector<Rect> bounds;
  std::vector<double> scales;
  std::size_t mainIndex;
};

TEST(MutterDisplaysTest, DisplaysInPointsWithTheirRealScale) {
  // The last number of each state is the layout mode. In mode 1 the mode is divided by the scale:
  // 2560 x 1440 at 2 gives 1280 x 720 points and a real scale of 2. In mode 2 the same size stays
  // as it is, with a scale of 1. Transform 1 is a quarter turn, so 1920 x 1080 becomes 1080 x
  // 1920.
  const std::vector<LayoutCase> cases = {
      {"one virtual monitor, physical layout",
       {{monitor("Meta-0", 640, 360)}, {logical(0, 0, 1, {"Meta-0"}, true)}, 2},
       {{0, 0, 640, 360}},
       {1},
       0},
      {"logical layout: a 2x monitor is half its mode across, beside a 1x one",
       {{monitor("DP-1", 1920, 1080), monitor("DP-2", 2560, 1440)},
        {logical(0, 0, 1, {"DP-1"}), logical(1920, 0, 2, {"DP-2"}, true)},
        1},
       {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}},
       {1, 2},
       1},
      {"physical layout: the scale sizes the interface only, points are pixels",
       {{monitor("DP-1", 2560, 1440)}, {logical(0, 0, 2, {"DP-1"}, true)}, 2},
       {{0, 0, 2560, 1440}},
       {1},
       0},
      {"a monitor on its side swaps its mode; no primary: the one at 0,0",
       {{monitor("HDMI-1", 1920, 1080), monitor("eDP-1", 1280, 800)},
        {logical(1280, 0, 1, {"HDMI-1"}, false, 1), logical(0, 0, 1, {"eDP-1"})},
        1},
       {{1280, 0, 1080, 1920}, {0, 0, 1280, 800}},
       {1, 1},
       1},
      {"a monitor without a current mode is left out; mirrors show their first monitor",
       {{monitor("DP-1", 0, 0), monitor("DP-2", 800, 600), monitor("DP-3", 800, 600)},
        {logical(0, 0, 1, {"DP-1"}), logical(10, 0, 1, {"DP-2", "DP-3"})},
        1},
       {{10, 0, 800, 600}},
       {1},
       0},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    ShareableContent content;
    addMutterDisplays(c.state, content);
    ASSERT_EQ(content.displays.size(), c.bounds.size());
    for (std::size_t i = 0; i < c.bounds.size(); ++i) {
      EXPECT_EQ(content.displays[i].bounds, c.bounds[i]);
      EXPECT_DOUBLE_EQ(displayScale(content.displays[i]), c.scales[i]);
      // Screens and displays are filled in step: equal indexes describe the same monitor.
      EXPECT_EQ(content.screens[i].number, content.displays[i].displayID);
      // Skips the logical monitors that were left out, which works only if a case lists them
      // first. In the last case 2 - 1 + 0 = 1 picks the DP-2 entry, whose first connector must
      // match.
      EXPECT_EQ(connectorOf(c.state, content.displays[i].displayID),
                c.state.logicalMonitors[c.state.logicalMonitors.size() - c.bounds.size() + i]
                    .connectors.front());
    }
    // With no primary, the display at 0,0 is the main one. In the last case that monitor has no
    // mode and is gone, so the first remaining display is taken.
    EXPECT_EQ(content.mainDisplayID, content.displays[c.mainIndex].displayID);
  }
}

TEST(MutterDisplaysTest, IdsAreStableHashesOfTheConnectorAndNamesFallBack) {
  // The second string is built at run time, so equal ids show that the text is hashed and not its
  // address.
  EXPECT_EQ(connectorDisplayID("Meta-0"), connectorDisplayID(std::string("Meta-") + "0"));
  EXPECT_NE(connectorDisplayID("Meta-0"), connectorDisplayID("Meta-1"));
  // Each monitor lacks one more name than the one before: the display name is preferred, then the
  // product, and the connector is the last resort.
  MutterDisplayState state{
      {monitor("Meta-0", 640, 360, "Virtual"), MutterMonitor{"Meta-1", "", "Panel", "", 640, 360},
       MutterMonitor{"Meta-2", "", "", "", 640, 360}},
      {logical(0, 0, 1, {"Meta-0"}), logical(640, 0, 1, {"Meta-1"}),
       logical(1280, 0, 1, {"Meta-2"})},
      2};
  ShareableContent content;
  addMutterDisplays(state, content);
  ASSERT_EQ(content.screens.size(), 3u);
  EXPECT_EQ(content.screens[0].localizedName, "Virtual");
  EXPECT_EQ(content.screens[1].localizedName, "Panel");
  EXPECT_EQ(content.screens[2].localizedName, "Meta-2");
  // An id that belongs to no connector in the state gives an empty name, not an error.
  EXPECT_EQ(connectorOf(state, 12345), "");
}

}  // namespace
}  // namespace vesk

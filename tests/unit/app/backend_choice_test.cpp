/*
 * Checks which backend chooseBackendKind picks from the Wayland flag and the answer about Mutter,
 * and that it asks for that answer only under Wayland, and then once.
 */
#include "app/backend_choice.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(BackendChoiceTest, GnomeWhenMutterCastsElseWlrootsInWaylandElseX11) {
  struct Case {
    bool wayland;
    bool mutter;
    BackendKind expected;
    int busQueries;
  };
  const Case cases[] = {
      {false, true, BackendKind::x11, 0},  // the bus is not asked outside Wayland
      {false, false, BackendKind::x11, 0},
      {true, true, BackendKind::gnome, 1},
      {true, false, BackendKind::wlroots, 1},
  };
  for (const Case& c : cases) {
    int asked = 0;
    EXPECT_EQ(chooseBackendKind(c.wayland, [&] { return ++asked, c.mutter; }), c.expected);
    EXPECT_EQ(asked, c.busQueries);
  }
}

}  // namespace
}  // namespace vesk

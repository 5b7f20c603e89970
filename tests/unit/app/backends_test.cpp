#include "app/backends.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(BackendsTest, GnomeWhenMutterCastsElseWlrootsInWaylandElseX11) {
  struct Case {
    bool wayland;
    bool mutter;
    std::string_view expected;
    int busQueries;
  };
  const Case cases[] = {
      {false, true, "x11", 0},  // the bus is not asked outside Wayland
      {false, false, "x11", 0},
      {true, true, "gnome", 1},
      {true, false, "wlroots", 1},
  };
  for (const Case& c : cases) {
    int waylandQueries = 0;
    int busQueries = 0;
    const auto table = backendTable(SessionProbes{[&] { return ++waylandQueries, c.wayland; },
                                                  [&] { return ++busQueries, c.mutter; }});
    EXPECT_EQ(firstDetected(table).name, c.expected);
    EXPECT_EQ(busQueries, c.busQueries);
    EXPECT_EQ(waylandQueries, 1);  // one connection answers for every row
  }
}

TEST(BackendsTest, TheFirstRowThatSaysYesWinsAndLaterRowsAreNotAsked) {
  std::vector<std::string> asked;
  auto row = [&](std::string_view name, bool yes) {
    return BackendEntry{name, [&asked, name, yes] { return asked.emplace_back(name), yes; }, {}};
  };
  const std::vector<BackendEntry> table{row("a", false), row("b", true), row("c", true)};
  EXPECT_EQ(firstDetected(table).name, "b");
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
  // None says yes: the last row is the fallback.
  const std::vector<BackendEntry> none{row("a", false), row("z", false)};
  EXPECT_EQ(firstDetected(none).name, "z");
}

}  // namespace
}  // namespace vesk

#include "app/backends.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(BackendsTest, ProbeOrderGnomeThenWlrootsThenThePortalThenX11) {
  struct Case {
    bool wayland, mutter, screencopy, portal;
    std::string_view expected;
  };
  const Case cases[] = {
      {false, true, true, true, "x11"},  // nothing on the bus is asked outside Wayland
      {true, true, false, true, "gnome"},
      {true, false, true, true, "wlroots"},  // sway with a portal: its own capture first
      {true, false, false, true, "portal"},  // KDE, or a sandbox's bus that shows only the portal
      // A compositor with no way to film: wlroots' backend says why not.
      {true, false, false, false, "wlroots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    int queries[4] = {};
    auto probe = [&](int i, bool answer) {
      return [&queries, i, answer] { return ++queries[i], answer; };
    };
    const auto table = backendTable(SessionProbes{probe(0, c.wayland), probe(1, c.mutter),
                                                  probe(2, c.screencopy), probe(3, c.portal)});
    EXPECT_EQ(firstDetected(table).name, c.expected);
    EXPECT_EQ(queries[0], 1);  // one connection answers for every row
    for (int i = 1; i < 4; ++i) EXPECT_LE(queries[i], c.wayland ? 1 : 0);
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

TEST(BackendsTest, AForcedBackendIsTakenWithoutProbingAndAnUnknownOneRefused) {
  std::vector<std::string> asked;
  auto row = [&](std::string_view name) {
    return BackendEntry{name, [&asked, name] { return asked.emplace_back(name), true; }, {}};
  };
  const std::vector<BackendEntry> table{row("gnome"), row("portal"), row("x11")};
  auto forced = pickBackend(table, "portal");
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced.value()->name, "portal");
  EXPECT_TRUE(asked.empty());
  for (auto unset : {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    auto probed = pickBackend(table, unset);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed.value()->name, "gnome");
  }
  auto unknown = pickBackend(table, "kde");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "VESK_BACKEND names no backend of this build: \"kde\" (it has gnome, portal, x11).");
}

}  // namespace
}  // namespace vesk

/*
 * Checks how windows read from Sway become shareable windows and applications. addSwayWindows gets
 * five made-up windows and fills an empty ShareableContent; the test then reads back the windows'
 * owners, an on-screen flag and the list of distinct applications.
 */
#include "platform/sway/sway_content.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vesk {
namespace {

SwayWindow window(std::int64_t id, std::int32_t pid, std::string appId, std::string x11Class,
                  std::string x11Instance) {
  SwayWindow w;
  w.id = id;
  w.title = "t" + std::to_string(id);
  w.pid = pid;
  w.appId = std::move(appId);
  w.x11Class = std::move(x11Class);
  w.x11Instance = std::move(x11Instance);
  // Window 4 alone is hidden, for the isOnScreen check.
  w.visible = id != 4;
  return w;
}

TEST(SwayContentTest, EachWindowNamesItsApplicationOnce) {
  ShareableContent content;
  // The test's own pid belongs to a running process, so a name can be found for the window that
  // brings none.
  const std::int32_t self = ::getpid();
  addSwayWindows(
      {window(1, 100, "foot", "", ""), window(2, 200, "", "Cls", "inst"),
       window(3, 100, "foot", "", ""), window(4, 0, "bar", "", ""), window(5, self, "", "", "")},
      content);
  ASSERT_EQ(content.windows.size(), 5u);
  struct Expected {
    const char* app;
    const char* bundle;
  };
  const Expected expected[] = {{"foot", "foot"}, {"Cls", "inst"}, {"foot", "foot"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(content.windows[i].owningApplication);
    EXPECT_EQ(content.windows[i].owningApplication->applicationName, expected[i].app);
    EXPECT_EQ(content.windows[i].owningApplication->bundleIdentifier, expected[i].bundle);
  }
  // Without a pid there is no application; without names, the process's own.
  EXPECT_FALSE(content.windows[3].owningApplication);
  EXPECT_FALSE(content.windows[3].isOnScreen);
  ASSERT_TRUE(content.windows[4].owningApplication);
  EXPECT_FALSE(content.windows[4].owningApplication->applicationName.empty());
  // Pids 100, 200 and the test's own: windows 1 and 3 share 100, and pid 0 adds nothing.
  ASSERT_EQ(content.applications.size(), 3u);
  EXPECT_EQ(content.applications[0].processID, 100);
  EXPECT_EQ(content.applications[1].processID, 200);
}

}  // namespace
}  // namespace vesk

/*
 * Checks the path from the JSON that a KWin script delivers to the content the rest of the program
 * uses. Parsing turns the text into a list of windows, frontmost first, or into an error. A second
 * step adds those windows to the content in the same order, with numeric ids made from their uuids
 * and one application for each process.
 */
#include "platform/kde/kwin_windows.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// As the listing script delivers them: the stacking order puts the frontmost last.
constexpr char kListing[] = R"([
  {"id": "{11111111-2222-4333-8444-555555555555}", "title": "Back", "class": "vesk",
   "name": "veskwindow", "pid": 41, "x": 100, "y": 80, "width": 300, "height": 200,
   "minimized": false, "onDesktop": true, "stacking": 3},
  {"id": "{aaaaaaaa-2222-4333-8444-555555555555}", "title": "Front", "class": "org.kde.dolphin",
   "name": "dolphin", "pid": 42, "x": 1280.5, "y": 0, "width": 640, "height": 480,
   "minimized": false, "onDesktop": true, "stacking": 7},
  {"id": "{bbbbbbbb-2222-4333-8444-555555555555}", "title": "Minimized", "class": "vesk",
   "name": "veskwindow", "pid": 41, "x": 0, "y": 0, "width": 50, "height": 50,
   "minimized": true, "onDesktop": true, "stacking": 1},
  {"id": "{cccccccc-2222-4333-8444-555555555555}", "title": "Elsewhere", "class": "",
   "name": "", "pid": 0, "x": 0, "y": 0, "width": 50, "height": 50,
   "minimized": false, "onDesktop": false, "stacking": 2}
])";

TEST(KWinWindowsTest, TheListingIsReadFrontmostFirstWithWhatIsShown) {
  auto windows = parseKWinWindows(kListing);
  ASSERT_TRUE(windows) << windows.error().message;
  std::vector<std::string> titles;
  std::vector<bool> shown;
  for (const auto& w : windows.value()) {
    titles.push_back(w.title);
    shown.push_back(w.shown);
  }
  // The order comes from the stacking numbers 7, 3, 2, 1 and not from the order in the text. The
  // last two are kept but not shown: one is on another desktop, the other is minimized.
  EXPECT_EQ(titles, (std::vector<std::string>{"Front", "Back", "Elsewhere", "Minimized"}));
  EXPECT_EQ(shown, (std::vector<bool>{true, true, false, false}));
  const KWinWindow& front = windows.value().front();
  EXPECT_EQ(front.uuid, "{aaaaaaaa-2222-4333-8444-555555555555}");
  EXPECT_EQ((std::pair{front.resourceClass, front.resourceName}),
            (std::pair<std::string, std::string>{"org.kde.dolphin", "dolphin"}));
  EXPECT_EQ(front.pid, 42);
  EXPECT_EQ(front.frame, (Rect{1280.5, 0, 640, 480}));
}

TEST(KWinWindowsTest, AnythingButAListOfWindowsIsRefused) {
  // These fail at different depths: an object in place of a list, an element that is no object, a
  // window without an id, and text cut off in the middle.
  for (const char* json : {"", "{}", "[1]", R"([{"title": "no id"}])", "[{\"id\": "}) {
    EXPECT_FALSE(parseKWinWindows(json)) << json;
  }
  // An empty list is a valid answer, unlike the inputs above: it means that no windows are open.
  auto none = parseKWinWindows("[]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
}

TEST(KWinWindowsTest, WindowsBecomeContentWithOneApplicationAProcess) {
  auto windows = parseKWinWindows(kListing);
  ASSERT_TRUE(windows);
  ShareableContent content;
  addKWinWindows(windows.value(), content);
  ASSERT_EQ(content.windows.size(), 4u);
  const Window& front = content.windows.front();
  EXPECT_EQ(front.windowID, kwinWindowID("{aaaaaaaa-2222-4333-8444-555555555555}"));
  EXPECT_EQ(front.title, "Front");
  EXPECT_TRUE(front.isOnScreen);
  // The window class serves as both the application's name and its bundle id.
  EXPECT_EQ(front.owningApplication, (Application{42, "org.kde.dolphin", "org.kde.dolphin"}));
  // KWin knows no process for the last one: it has no owner.
  EXPECT_EQ(content.windows[2].owningApplication, std::nullopt);
  // Four windows give two applications: the two of process 41 share one, and the one with pid 0
  // adds none. They stand in the order their first window appears, so 42, the frontmost, comes
  // before 41.
  ASSERT_EQ(content.applications.size(), 2u);
  EXPECT_EQ(content.applications[0].processID, 42);
  EXPECT_EQ(content.applications[1].processID, 41);
}

TEST(KWinWindowsTest, AWindowsIdFollowsItsUuidAndIsNeverZero) {
  const std::string a = "{11111111-2222-4333-8444-555555555555}";
  EXPECT_EQ(kwinWindowID(a), kwinWindowID(a));
  // The two uuids differ only in their last digit, so the whole text has to go into the id.
  EXPECT_NE(kwinWindowID(a), kwinWindowID("{11111111-2222-4333-8444-555555555556}"));
  for (const char* uuid : {"", "{}", "{00000000-0000-0000-0000-000000000000}"}) {
    EXPECT_NE(kwinWindowID(uuid), 0u) << uuid;
  }
}

}  // namespace
}  // namespace vesk

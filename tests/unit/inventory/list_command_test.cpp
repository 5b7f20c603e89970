/*
 * Drives the list command with a fake content source, from its argument words to the event it
 * returns. The command queries the source once, filters the windows, adds a name and scale to each
 * display, and builds one JSON event. A failed query gives a permission failure instead of an
 * event. The helpers build content that passes each filter, so a case changes just the one thing
 * it tests.
 */
#include "inventory/list_command.h"

#include <gtest/gtest.h>

#include "fake_content_source.h"
#include "inventory/display_name.h"
#include "inventory/shareable.h"

namespace vesk {
namespace {

const Application kEditor{100, "Editor", "org.example.editor"};
const Application kViewer{200, "Viewer", "viewer"};

// The defaults describe a window that is listed: large enough, titled, on layer 0, on screen and
// owned.
Window window(uint32_t id, Application owner, Rect frame = {10, 20, 800, 600},
              std::optional<std::string> title = "A window") {
  return Window{id, frame, std::move(title), 0, true, std::move(owner)};
}

std::vector<uint32_t> listedIDs(const Event& event) {
  std::vector<uint32_t> ids;
  for (const auto& w : event["windows"]) ids.push_back(w["id"].get<uint32_t>());
  return ids;
}

// Also checks that the content was queried exactly once. A failure is recorded but does not stop
// the test, so an empty event stands in for the missing one.
Event list(const ShareableContent& content, std::vector<std::string> words = {}) {
  FakeContentSource source(content);
  auto event = listCommand(Args(words), source);
  EXPECT_TRUE(event.ok());
  EXPECT_EQ(source.queries, 1);
  return event.ok() ? *event : Event();
}

TEST(ListCommandTest, WritesTheExactEvent) {
  ShareableContent content;
  content.displays = {Display{7, {0, 0, 1512, 982}, 3024.0},
                      Display{9, {1512, -100, 1920, 1080}, 1920.0}};
  content.screens = {Screen{9, "DELL U2720Q"}};
  content.mainDisplayID = 7;
  content.windows = {window(42, kEditor, {1.5, 2, 800, 600}, "notes/todo.txt")};
  content.applications = {kEditor};

  // Pins the text byte for byte: keys in alphabetical order, whole doubles written with ".0", and
  // the slash in the title escaped. Display 7 has no entry in screens and so is named "Display";
  // its scale is 3024 / 1512 = 2.0.
  EXPECT_EQ(
      serializeEvent(list(content)),
      R"({"displays":[{"height":982.0,"id":7,"main":true,"name":"Display","scale":2.0,"width":1512.0,"x":0.0,"y":0.0},)"
      R"({"height":1080.0,"id":9,"main":false,"name":"DELL U2720Q","scale":1.0,"width":1920.0,"x":1512.0,"y":-100.0}],)"
      R"("event":"list","windows":[{"app":"Editor","bundleId":"org.example.editor","height":600.0,)"
      R"("id":42,"title":"notes\/todo.txt","width":800.0,"x":1.5,"y":2.0}]})");
}

TEST(ListCommandTest, EmptyContentGivesEmptyLists) {
  EXPECT_EQ(serializeEvent(list(ShareableContent{})),
            R"({"displays":[],"event":"list","windows":[]})");
}

TEST(ListCommandTest, KeepsOnlyOrdinaryTitledWindowsOfWhichOwnersAreNotExcluded) {
  struct Case {
    const char* name;
    Window window;
    bool listed;
  };
  Window noOwner = window(1, kEditor);
  noOwner.owningApplication.reset();
  Window layered = window(1, kEditor);
  layered.windowLayer = 20;
  Window negativeLayer = window(1, kEditor);
  negativeLayer.windowLayer = -1;
  Window offScreen = window(1, kEditor);
  offScreen.isOnScreen = false;
  // The size limits are inclusive: 160 x 120 is listed, and a fraction less on either side is not.
  // A title of one space counts as a title, since only a missing or empty one is rejected.
  const std::vector<Case> cases = {
      {"ordinary", window(1, kEditor), true},
      {"no owner", noOwner, false},
      {"owner excluded", window(1, kViewer), false},
      {"layer 20", layered, false},
      {"layer -1", negativeLayer, false},
      {"off screen", offScreen, false},
      {"exactly 160 x 120", window(1, kEditor, {0, 0, 160, 120}), true},
      {"159.9 wide", window(1, kEditor, {0, 0, 159.9, 120}), false},
      {"119.5 high", window(1, kEditor, {0, 0, 160, 119.5}), false},
      {"no title", window(1, kEditor, {0, 0, 800, 600}, std::nullopt), false},
      {"empty title", window(1, kEditor, {0, 0, 800, 600}, ""), false},
      {"blank title", window(1, kEditor, {0, 0, 800, 600}, " "), true},
  };
  for (const Case& c : cases) {
    ShareableContent content;
    content.windows = {c.window};
    // Each case runs with the same exclusion. It touches only kViewer's window, because kEditor
    // has process 100.
    const Event event = list(content, {"--exclude-pid", "200"});
    EXPECT_EQ(event["windows"].size(), c.listed ? 1u : 0u) << c.name;
  }
}

TEST(ListCommandTest, KeepsTheContentOrderOfWindows) {
  ShareableContent content;
  content.windows = {window(3, kEditor), window(1, kViewer), window(2, kEditor)};
  EXPECT_EQ(listedIDs(list(content)), (std::vector<uint32_t>{3, 1, 2}));
}

TEST(ListCommandTest, ExcludesEveryProcessIdThatReadsAsSigned32Bit) {
  const Application negative{-5, "Negative", ""};
  const Application largest{2147483647, "Largest", ""};
  // Written as a subtraction because 2147483648 does not fit in an int, and the minus sign would
  // apply only after the literal is read.
  const Application smallest{-2147483647 - 1, "Smallest", ""};
  ShareableContent content;
  content.windows = {window(1, kEditor), window(2, kViewer), window(3, negative),
                     window(4, largest), window(5, smallest)};
  struct Case {
    std::vector<std::string> words;
    std::vector<uint32_t> listed;
  };
  // A value must be a whole signed 32-bit decimal number, with an optional sign and no spaces. Any
  // other value is ignored without an error and does not affect the ones around it: "abc" followed
  // by 200 still excludes 200. The option can be repeated, and each valid value adds to the set.
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4, 5}},
      {{"--exclude-pid", "100", "--exclude-pid", "200"}, {3, 4, 5}},
      {{"--exclude-pid", "+100"}, {2, 3, 4, 5}},
      {{"--exclude-pid", "-5"}, {1, 2, 4, 5}},
      {{"--exclude-pid", "2147483647", "--exclude-pid", "-2147483648"}, {1, 2, 3}},
      {{"--exclude-pid", "2147483648"}, {1, 2, 3, 4, 5}},
      {{"--exclude-pid", "4294967396"}, {1, 2, 3, 4, 5}},  // 100 + 2^32 must not wrap to 100
      {{"--exclude-pid", "abc", "--exclude-pid", "12x", "--exclude-pid", "", "--exclude-pid",
        " 100", "--exclude-pid", "100 ", "--exclude-pid", "+", "--exclude-pid", "-",
        "--exclude-pid", "1e2", "--exclude-pid", "0x64"},
       {1, 2, 3, 4, 5}},
      {{"--exclude-pid", "abc", "--exclude-pid", "200"}, {1, 3, 4, 5}},
      {{"--exclude-pid"}, {1, 2, 3, 4, 5}},  // a flag, not a value
      {{"--exclude-pids", "100", "--pid", "100"}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listedIDs(list(content, c.words)), c.listed) << ::testing::PrintToString(c.words);
  }
}

TEST(ListCommandTest, ScaleIsModePixelsPerPointElseOne) {
  struct Case {
    Rect bounds;
    std::optional<double> modePixelWidth;
    double scale;
  };
  // The scale is the mode's pixel width over the width in points: 1920 / 1280 = 1.5. With no mode
  // width, or with a width of 0 points that would mean dividing by zero, it is 1.
  const std::vector<Case> cases = {
      {{0, 0, 1512, 982}, 3024, 2.0}, {{0, 0, 1920, 1080}, 1920, 1.0},
      {{0, 0, 1280, 800}, 1920, 1.5}, {{0, 0, 1920, 1080}, std::nullopt, 1.0},
      {{0, 0, 0, 1080}, 1920, 1.0},
  };
  for (const Case& c : cases) {
    ShareableContent content;
    content.displays = {Display{1, c.bounds, c.modePixelWidth}};
    EXPECT_EQ(list(content)["displays"][0]["scale"].get<double>(), c.scale);
  }
}

TEST(ListCommandTest, MarksOnlyTheMainDisplay) {
  ShareableContent content;
  content.displays = {Display{5, {}, {}}, Display{6, {}, {}}, Display{7, {}, {}}};
  content.mainDisplayID = 6;
  const Event event = list(content);
  std::vector<bool> main;
  for (const auto& d : event["displays"]) main.push_back(d["main"].get<bool>());
  EXPECT_EQ(main, (std::vector<bool>{false, true, false}));

  // An unknown main display is not an error and no other display takes its place: each one is
  // marked false.
  content.mainDisplayID = 99;  // a main display the content does not hold
  const Event noMain = list(content);
  for (const auto& d : noMain["displays"]) EXPECT_FALSE(d["main"].get<bool>());
}

TEST(ListCommandTest, FailedQueryGivesThePermissionMessageAndNoEvent) {
  // A source built from an Error fails its query. The arguments are valid, so the failure can come
  // only from the source.
  FakeContentSource source(Error{"The X display :9 could not be opened: refused."});
  auto event = listCommand(Args({"--exclude-pid", "1"}), source);
  ASSERT_FALSE(event.ok());
  // The source's own message is kept and follows the fixed sentence, so the user sees the actual
  // cause as well.
  EXPECT_EQ(event.error(), (CommandFailure{"permission",
                                           "Vesk needs the Screen Recording permission. "
                                           "The X display :9 could not be opened: refused."}));
}

TEST(ShareableTest, PassesContentThroughAndAnyErrorIsThePermissionFailure) {
  ShareableContent content;
  content.mainDisplayID = 3;
  FakeContentSource good(content);
  auto got = shareable(good);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->mainDisplayID, 3u);

  FakeContentSource bad(Error{""});
  auto failed = shareable(bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            (CommandFailure{"permission", "Vesk needs the Screen Recording permission. "}));
}

TEST(DisplayNameTest, FirstMatchingScreenElseDisplay) {
  // Two screens share the number 2 to show that the search stops at the first match.
  const std::vector<Screen> screens = {{1, "Built-in"}, {2, "First of two"}, {2, "Second of two"}};
  EXPECT_EQ(displayName(screens, 1), "Built-in");
  EXPECT_EQ(displayName(screens, 2), "First of two");
  EXPECT_EQ(displayName(screens, 3), "Display");
  EXPECT_EQ(displayName({}, 0), "Display");
}

}  // namespace
}  // namespace vesk

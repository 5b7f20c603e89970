/*
 * Checks how the words of a record command become a capture target: which display or window is
 * filmed, its rectangle in points, its size in pixels and the applications its filter names. The
 * helper run puts a ShareableContent into a fake source, hands it to recordTarget with the parsed
 * words and returns either the target or a CommandFailure. The cases build on the fixed layout of
 * twoDisplays and change a copy of it where they need other displays, scales or windows. The rules
 * for frame rate, pixel size and display scale are also called directly, so their edge values need
 * no layout.
 */
#include "record/record_target.h"

#include <gtest/gtest.h>

#include "fake_content_source.h"

namespace vesk {
namespace {

Application app(int32_t pid, std::string name) { return {pid, std::move(name), "org." + name}; }

Window window(uint32_t id, Rect frame, std::optional<Application> owner,
              std::optional<std::string> title = "T") {
  return Window{id, frame, std::move(title), 0, true, std::move(owner)};
}

// Two 1920 × 1080 displays side by side; the right one is main.
ShareableContent twoDisplays() {
  ShareableContent c;
  // The last value divided by the frame's width is the scale, here 1920 / 1920 = 1, so points and
  // pixels count alike in this layout.
  c.displays = {Display{10, {0, 0, 1920, 1080}, 1920.0},
                Display{20, {1920, 0, 1920, 1080}, 1920.0}};
  // The main display is listed second, so a test can tell a fallback to the main display (20) from
  // a fallback to the first listed one (10).
  c.mainDisplayID = 20;
  c.screens = {{10, "Left"}, {20, "Right"}};
  c.applications = {app(100, "Editor"), app(200, "Term")};
  c.windows = {window(1, {100.25, 200, 801, 600.3}, app(100, "Editor"), std::nullopt),
               window(2, {1800, 100, 400, 300}, app(200, "Term")),   // centre on the right display
               window(3, {-300, 50, 400, 300}, app(200, "Term")),    // half off the left display
               window(4, {5000, 5000, 400, 300}, app(200, "Term")),  // on no display
               window(5, {1910, 500, 10, 10}, app(200, "Term")),     // too small once clipped
               window(6, {10, 10, 400, 300}, std::nullopt)};         // no owner
  return c;
}

Result<RecordTarget, CommandFailure> run(std::vector<std::string> words,
                                         ShareableContent content = twoDisplays()) {
  FakeContentSource source(std::move(content));
  return recordTarget(Args(words), source);
}

TEST(RecordTargetTest, OutIsCheckedBeforeTheScreenIsQueried) {
  FakeContentSource source(Error{"no display"});
  // --out stands last with no value behind it, which counts as missing. The source would fail if
  // asked, so the usage error and the query count of 0 both show that the words are checked first.
  auto result = recordTarget(Args({"--fps", "30", "--out"}), source);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (CommandFailure{"usage", "record needs --out <dir>"}));
  EXPECT_EQ(source.queries, 0);

  // With a directory given the source is asked, and its error text is put behind the permission
  // sentence.
  auto refused = recordTarget(Args({"--out", "d"}), source);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error(),
      (CommandFailure{"permission", "Vesk needs the Screen Recording permission. no display"}));
}

TEST(RecordTargetTest, FrameRateOption) {
  // Text that does not read as a whole number gives the default of 60, and that includes trailing
  // letters and a number too large to hold. A number that does read is limited to 10 to 120, so 5
  // becomes 10 and 500 becomes 120.
  const std::vector<std::pair<std::optional<std::string>, int64_t>> cases = {
      {std::nullopt, 60}, {"abc", 60},  {"30fps", 60}, {"", 60},
      {"5", 10},          {"0", 10},    {"-3", 10},    {"10", 10},
      {"11", 11},         {"500", 120}, {"+30", 30},   {"99999999999999999999", 60}};
  for (const auto& [text, fps] : cases) EXPECT_EQ(recordFps(text), fps) << text.value_or("(none)");
}

TEST(RecordTargetTest, PixelSizeRule) {
  struct Case {
    double scale, w, h;
    PixelSize px;
  };
  // The cap acts on the number of pixels. 2560 × 1440 at scale 2 is 5120 × 2880 = 14,745,600, over
  // the 3840 × 2400 = 9,216,000 that still pass. Shrinking both sides by the root of 0.625, about
  // 0.7906, gives 4047.7 × 2276.8, and each side is then rounded down to an even number. No side
  // goes below 2.
  const std::vector<Case> cases = {
      {2.0, 1512, 982, {3024, 1964}},
      {2.0, 2560, 1440, {4046, 2276}},  // above the cap, both sides shrink alike
      {1.0, 3840, 2400, {3840, 2400}},  // exactly at the cap
      {1.0, 801, 601, {800, 600}},
      {1.0, 1, 2.9, {2, 2}},
      {1.0, std::nan(""), 100, {2, 100}},  // nonsense stays in range
      {1.0, 1e300, 1e300, {2, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(pixelSize(c.scale, c.w, c.h), c.px) << c.w << "x" << c.h;
}

TEST(RecordTargetTest, DisplayCapture) {
  auto main = run({"--out", "d"});
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main->captureInfo,
            (nlohmann::json{{"kind", "display"}, {"name", "Right"}, {"displayId", 20}}));
  EXPECT_EQ(main->origin, (Point{1920, 0}));
  EXPECT_EQ(main->sizePts, (Size{1920, 1080}));
  EXPECT_EQ(main->pxW, 1920);
  // A whole display needs no crop, so the rectangle stays unset; the window captures below set
  // one.
  EXPECT_FALSE(main->sourceRect.has_value());
  EXPECT_EQ(main->filter.mode, ContentFilter::Mode::excludingApplications);
  EXPECT_TRUE(main->filter.applications.empty());
  EXPECT_FALSE(main->filter.windowID.has_value());
  EXPECT_EQ(main->outDir, "d");
  EXPECT_EQ(main->fps, 60);

  // An unknown display films the first listed one; a window or display option
  // that is not a number films the main display.
  const std::vector<std::pair<std::vector<std::string>, int>> choices = {
      {{"--out", "d", "--display", "999999"}, 10},
      {{"--out", "d", "--display", "+10"}, 10},
      {{"--out", "d", "--window", "12abc"}, 20},
      {{"--out", "d", "--window", "-4", "--display", "x"}, 20}};
  // The words 12abc and -4 do not count as window ids, so these runs become display captures
  // instead of the failure that a readable but unknown id such as 77 gives in WindowCapture.
  for (const auto& [words, id] : choices) {
    auto r = run(words);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->captureInfo["displayId"], id) << words.back();
  }

  // The option may be repeated. The x is skipped, and 300 belongs to no listed application, so 200
  // alone reaches the filter.
  auto excluded =
      run({"--out", "d", "--exclude-pid", "200", "--exclude-pid", "x", "--exclude-pid", "300"});
  ASSERT_TRUE(excluded.ok());
  EXPECT_EQ(excluded->filter.applications, (std::vector<Application>{app(200, "Term")}));
  // Where window owners are not known, every excluded process goes to the capture.
  ShareableContent unknownOwners = twoDisplays();
  unknownOwners.windowOwnersKnown = false;
  auto unknown = run({"--out", "d", "--exclude-pid", "200", "--exclude-pid", "300"}, unknownOwners);
  ASSERT_TRUE(unknown.ok());
  // Process 300 is not among the applications, so it goes in with its pid and empty strings.
  EXPECT_EQ(unknown->filter.applications,
            (std::vector<Application>{app(200, "Term"), Application{300, "", ""}}));

  ShareableContent none = twoDisplays();
  // mainDisplayID still says 20, but the list of displays decides, and an empty one is a failure.
  none.displays.clear();
  auto empty = run({"--out", "d"}, none);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), (CommandFailure{"not-found", "No display to record."}));
}

TEST(RecordTargetTest, DisplayScaleAndCap) {
  ShareableContent retina = twoDisplays();
  // 5120 pixels over 2560 points give scale 2, which leads to the capped size worked out in
  // PixelSizeRule.
  retina.displays = {Display{20, {0, 0, 2560, 1440}, 5120.0}};
  auto r = run({"--out", "d"}, retina);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->pxW, 4046);
  EXPECT_EQ(r->pxH, 2276);
  // A width of zero and an unknown pixel width both fall back to scale 1, so no division by zero
  // reaches the pixel size.
  EXPECT_EQ(displayScale(Display{1, {0, 0, 0, 0}, 100.0}), 1.0);
  EXPECT_EQ(displayScale(Display{1, {0, 0, 100, 50}, std::nullopt}), 1.0);
}

TEST(RecordTargetTest, WindowCapture) {
  auto r = run({"--out", "d", "--window", "1", "--exclude-pid", "100"});
  ASSERT_TRUE(r.ok());
  // 801 × 600.3 at x 100.25 rounds outward to 802 × 601 points: 802 × 600 pixels.
  EXPECT_EQ(r->sourceRect, (Rect{100, 200, 802, 601}));
  EXPECT_EQ(r->origin, (Point{100, 200}));
  EXPECT_EQ(r->pxW, 802);
  EXPECT_EQ(r->pxH, 600);
  EXPECT_EQ(r->filter.mode, ContentFilter::Mode::includingApplications);
  EXPECT_EQ(r->filter.applications,
            (std::vector<Application>{app(100, "Editor")}));  // exclusions ignored
  EXPECT_EQ(r->filter.windowID, 1u);
  // Window 1 has no title, and the info carries an empty string in its place, so the key is there
  // either way.
  EXPECT_EQ(r->captureInfo, (nlohmann::json{{"kind", "window"},
                                            {"app", "Editor"},
                                            {"title", ""},
                                            {"displayId", 10},
                                            {"cornerRadius", 10}}));

  auto across = run({"--out", "d", "--window", "2"});  // centre at x 2000: the right display
  ASSERT_TRUE(across.ok());
  EXPECT_EQ(across->captureInfo["displayId"], 20);
  // The window spans x 1800 to 2200, and the part right of 1920 is 280 points wide. The source
  // rectangle counts from the display's own corner, hence x 0, while the origin keeps the global
  // 1920.
  EXPECT_EQ(across->sourceRect, (Rect{0, 100, 280, 300}));
  EXPECT_EQ(across->origin, (Point{1920, 100}));

  auto halfOff = run({"--out", "d", "--window", "3"});  // centre at x −100: no display, the first
  ASSERT_TRUE(halfOff.ok());
  // Of x −300 to 100 only 0 to 100 lies on the left display.
  EXPECT_EQ(halfOff->sourceRect, (Rect{0, 50, 100, 300}));

  auto offDisplay = run({"--out", "d", "--window", "4"});
  ASSERT_FALSE(offDisplay.ok());
  EXPECT_EQ(offDisplay.error(), (CommandFailure{"not-found", "This window is off screen."}));
  auto tiny = run({"--out", "d", "--window", "5"});
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error().message, "This window is off screen.");
  // Window 6 is listed but has no owner, and 77 is not listed at all; both get the same answer.
  for (const char* id : {"6", "77"}) {
    auto gone = run({"--out", "d", "--window", id});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), (CommandFailure{"not-found", "This window is no longer on screen."}));
  }
  // Window 2 is still listed here, so the search for its display is what fails, with a message of
  // its own.
  ShareableContent noDisplays = twoDisplays();
  noDisplays.displays.clear();
  auto lost = run({"--out", "d", "--window", "2"}, noDisplays);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message, "No display found for this window.");
}

TEST(RecordTargetTest, ExactlySixteenPointsPasses) {
  ShareableContent c = twoDisplays();
  // The window spans x 1904.5 to 1919.5, which becomes 1904 to 1920, just up to the display's
  // edge. The size is checked after rounding, as the raw width of 15 would be too small.
  c.windows = {window(9, {1904.5, 0, 15, 16}, app(100, "Editor"))};  // rounds outward to 16 × 16
  auto r = run({"--out", "d", "--window", "9"}, c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->sourceRect, (Rect{1904, 0, 16, 16}));
}

}  // namespace
}  // namespace vesk

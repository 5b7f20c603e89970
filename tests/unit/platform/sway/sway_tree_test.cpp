/*
 * Checks reading Sway's window tree, framing its IPC messages, and following a filmed window. One
 * JSON tree serves the parsing tests: parseSwayTree lists its windows front to back, and
 * findSwayWindow looks up one by id. The follow tests need no JSON: followedRegion turns a frame
 * in global points into a region of its output, and followWindow decides from a window's place
 * whether to show, move, hide or end.
 */
#include "platform/sway/sway_tree.h"

#include <gtest/gtest.h>

#include "platform/sway/sway_ipc.h"
#include "platform/sway/sway_window_follow.h"

namespace vesk {
namespace {

// Two outputs (the second focused first), a hidden scratchpad, on the first a
// tiled window and two floating ones (the later one on top), with title bars.
constexpr const char* kTree = R"({"type":"root","id":1,"focus":[4,3,2147483647],"nodes":[
 {"type":"output","id":2147483647,"name":"__i3","nodes":[{"type":"workspace","id":9,
  "nodes":[],"floating_nodes":[{"id":99,"name":"s","pid":7,"shell":"xdg_shell",
  "rect":{"x":0,"y":0,"width":10,"height":10}}]}]},
 {"type":"output","id":3,"name":"OUT-1","focus":[5],"nodes":[{"type":"workspace","id":5,
  "focus":[11,10,12],"nodes":[{"id":10,"name":"tiled","app_id":"foot","pid":100,
   "shell":"xdg_shell","visible":true,"rect":{"x":0,"y":25,"width":800,"height":575},
   "deco_rect":{"x":0,"y":0,"width":800,"height":25},"nodes":[]}],
  "floating_nodes":[
   {"id":11,"name":"low","pid":200,"shell":"xwayland","visible":true,
    "window_properties":{"class":"Cls","instance":"inst"},
    "rect":{"x":100,"y":125,"width":300,"height":200},
    "deco_rect":{"x":100,"y":100,"width":300,"height":25},"nodes":[]},
   {"id":12,"name":"top","app_id":"ed","pid":300,"shell":"xdg_shell","visible":true,
    "rect":{"x":50,"y":50,"width":200,"height":100},
    "deco_rect":{"x":0,"y":0,"width":0,"height":0},"nodes":[]}]}]},
 {"type":"output","id":4,"name":"OUT-2","focus":[6],"nodes":[{"type":"workspace","id":6,
  "nodes":[{"id":13,"name":"right","app_id":"r","pid":400,"shell":"xdg_shell",
   "visible":true,"rect":{"x":1000,"y":0,"width":400,"height":300},"nodes":[]}]}]}]})";

TEST(SwayTreeTest, WindowsFrontToBackWithFramesAndOwners) {
  auto windows = parseSwayTree(kTree);
  ASSERT_TRUE(windows.ok());
  std::vector<std::int64_t> ids;
  for (const auto& w : windows.value()) ids.push_back(w.id);
  // OUT-2 comes first as the focused output, so 13 leads. On OUT-1 the floating windows precede
  // the tiled one, and 12 precedes 11 because it stands later in floating_nodes, though the
  // workspace's focus list puts 11 first. Window 99 is in the scratchpad and is left out.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{13, 12, 11, 10}));
  const SwayWindow& low = windows.value()[2];
  // The rect starts at y 125 with height 200; the 25 points of the bar above it move the top to
  // 100 and make the height 225.
  EXPECT_EQ(low.frame, (Rect{100, 100, 300, 225}));  // title bar included
  EXPECT_EQ((std::tuple{low.x11Class, low.x11Instance, low.pid, low.output}),
            (std::tuple{std::string("Cls"), std::string("inst"), 200, std::string("OUT-1")}));
  // An empty deco_rect leaves the rect as it is.
  EXPECT_EQ(windows.value()[1].frame, (Rect{50, 50, 200, 100}));
}

TEST(SwayTreeTest, RejectsWhatIsNotATree) {
  for (const char* text : {"", "[]", "{\"type\":\"output\"}", "{not json"}) {
    EXPECT_FALSE(parseSwayTree(text).ok()) << text;
  }
}

TEST(SwayTreeTest, FindsAWindowPlacedStashedOrClosed) {
  using State = SwayWindowPlace::State;
  struct Case {
    std::int64_t id;
    State state;
    std::string output;
  } cases[] = {{11, State::placed, "OUT-1"},
               {13, State::placed, "OUT-2"},
               {99, State::stashed, ""},
               {42, State::closed, ""}};
  for (const auto& c : cases) {
    // An id that is not in the tree is an answer, closed, and not an error; text that is not JSON
    // is an error.
    auto place = findSwayWindow(kTree, c.id);
    ASSERT_TRUE(place.ok()) << c.id;
    EXPECT_EQ(place.value().state, c.state) << c.id;
    EXPECT_EQ(place.value().window.output, c.output) << c.id;
  }
  EXPECT_EQ(findSwayWindow(kTree, 11).value().window.frame, (Rect{100, 100, 300, 225}));
  EXPECT_FALSE(findSwayWindow("{not json", 11).ok());
}

TEST(SwayIpcTest, FramesMagicLengthTypeAndPayload) {
  const std::string frame = swayIpcFrame(kSwayGetTree, "ab");
  EXPECT_EQ(frame.substr(0, 6), "i3-ipc");
  // Six bytes of magic, four of length, four of type and two of payload.
  EXPECT_EQ(frame.size(), 16u);
  // The length counts the payload alone, 2 and not 16, low byte first. The explicit 4 keeps the
  // zero bytes, at which a string made from the bare literal would end.
  EXPECT_EQ(frame.substr(6, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(frame.substr(10, 4), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(frame.substr(14), "ab");
}

TEST(FollowedRegionTest, MovesWithTheWindowInsideTheOutput) {
  // The output starts at x 1280, so a frame at 2280,600 lies at 1000,600 within it. To keep 400 ×
  // 300 points inside, the region may go no further than 1280 − 400 = 880 and 720 − 300 = 420. A
  // frame that begins left of or above the output is held at 0.
  const Rect output{1280, 0, 1280, 720};
  const OutputRegion filmed{10, 10, 400, 300};
  struct Case {
    Rect frame;
    OutputRegion expected;
  } cases[] = {
      {{1280 + 500, 200, 400, 300}, {500, 200, 400, 300}},
      {{1280 + 1000, 600, 400, 300}, {880, 420, 400, 300}},  // held inside
      {{1000, -50, 400, 300}, {0, 0, 400, 300}},
  };
  for (const auto& c : cases) EXPECT_EQ(followedRegion(filmed, c.frame, output), c.expected);
}

// A window filmed at (100, 100) of OUT-1, 400 × 300 points. A picture is
// shown only while the window is there and on screen; elsewhere it is
// followed where its pictures keep their size, else the recording ends.
TEST(FollowWindowTest, ShowsOnlyTheWindowItself) {
  using Action = WindowFollow::Action;
  using State = SwayWindowPlace::State;
  const OutputPlace one{"OUT-1", {0, 0, 1280, 720}, 1, 0};
  // HIDPI is large enough for 400 × 300 points, so only its scale of 2 can end the recording
  // there; TINY has the right scale but cannot hold the window.
  const std::vector<OutputPlace> outputs{
      one,
      {"SAME", {1280, 0, 1280, 720}, 1, 0},
      {"HIDPI", {2560, 0, 640, 360}, 2, 0},
      {"TURNED", {3200, 0, 1280, 720}, 1, 2},
      {"TINY", {4480, 0, 320, 200}, 1, 0},
  };
  const OutputRegion filmed{100, 100, 400, 300};
  // Frames are in global points: 1380,200 on SAME, which starts at x 1280, becomes the region at
  // 100,200.
  auto at = [](std::string output, Rect frame, bool visible = true) {
    SwayWindowPlace place{State::placed, {}};
    place.window.output = std::move(output);
    place.window.frame = frame;
    place.window.visible = visible;
    return place;
  };
  struct Case {
    const char* what;
    SwayWindowPlace place;
    Action action;
    OutputRegion region;
    std::string output;
  } cases[] = {
      {"still there", at("OUT-1", {100, 100, 400, 300}), Action::show, filmed, "OUT-1"},
      {"moved on its output",
       at("OUT-1", {300, 50, 400, 300}),
       Action::move,
       {300, 50, 400, 300},
       "OUT-1"},
      {"on a hidden workspace", at("OUT-1", {100, 100, 400, 300}, false), Action::hide, {}, ""},
      {"in the scratchpad", SwayWindowPlace{State::stashed, {}}, Action::hide, {}, ""},
      {"closed", SwayWindowPlace{}, Action::end, {}, ""},
      {"moved to an output of the same scale",
       at("SAME", {1380, 200, 400, 300}),
       Action::move,
       {100, 200, 400, 300},
       "SAME"},
      {"moved to an output of another scale",
       at("HIDPI", {2560, 0, 400, 300}),
       Action::end,
       {},
       ""},
      {"moved to a turned output", at("TURNED", {3200, 0, 400, 300}), Action::end, {}, ""},
      {"moved to an output too small", at("TINY", {4480, 0, 400, 300}), Action::end, {}, ""},
      {"moved to an output that is gone", at("GONE", {0, 0, 400, 300}), Action::end, {}, ""},
  };
  for (const auto& c : cases) {
    const WindowFollow follow = followWindow(c.place, filmed, one, outputs);
    EXPECT_EQ(follow.action, c.action) << c.what;
    if (c.action == Action::end) {
      EXPECT_FALSE(follow.reason.empty()) << c.what;
    }
    // Region and output matter only where a picture is taken; for hide and end the table leaves
    // them empty and they are not compared.
    if (c.action == Action::show || c.action == Action::move) {
      EXPECT_EQ(follow.region, c.region) << c.what;
      EXPECT_EQ(follow.output, c.output) << c.what;
    }
  }
}

}  // namespace
}  // namespace vesk

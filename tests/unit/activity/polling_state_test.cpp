/*
 * Drives PollingState one tick at a time with a fake input source and a fake clock, then reads its
 * fields to see what was recorded. A poll reads the time, the pointer, the key counter and the
 * scroll counter, in that order, and compares them with what earlier polls left behind, so the
 * order of ticks within a test matters. Pointer movement and button changes become samples and
 * clicks; counter differences become key and scroll times. Several tests pin what still has to
 * work when the position, the buttons or both are missing.
 */
#include "activity/polling_state.h"

#include <gtest/gtest.h>

#include "fake_input_state.h"

namespace vesk {
namespace {

class PollingStateTest : public ::testing::Test {
 protected:
  // One tick at time t with the pointer at (x, y) in global points.
  void tickAt(double t, double x, double y, bool left = false, bool right = false) {
    clock.time = t;
    input.pointerState = PointerState{Point{x, y}, PointerButtons{left, right}};
    state.poll(input, clock, origin);
  }

  FakeInputState input;
  FakeClock clock;
  // Not zero, so a forgotten subtraction shows: global (300, 200) must be recorded as (200, 150).
  Point origin{100, 50};
  PollingState state;
};

TEST_F(PollingStateTest, StartsWithBothButtonsUp) {
  EXPECT_EQ(state.wasDown, (std::map<std::string, bool>{{"left", false}, {"right", false}}));
  EXPECT_TRUE(state.samples.empty() && state.clicks.empty() && state.openClick.empty());
}

TEST_F(PollingStateTest, BaselineHidesKeysAndScrollsFromBeforeTheStart) {
  // The counters already stand at 41 and 7 when polling starts. The baseline takes these values
  // over, so the first tick sees a difference of zero and records no times.
  input.keys = 41;
  input.scrolls = 7;
  state.readBaseline(input);
  EXPECT_EQ(state.lastKeyCount, 41u);
  EXPECT_EQ(state.lastScrollCount, 7u);
  tickAt(1.0, 0, 0);
  EXPECT_TRUE(state.keyTimes.empty());
  EXPECT_TRUE(state.scrollTimes.empty());
}

TEST_F(PollingStateTest, TimeIsReadBeforeAnythingElse) {
  std::vector<std::string> log;
  input.log = &log;
  clock.log = &log;
  tickAt(1.0, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"clock", "pointer", "keys", "scrolls"}));

  // A reading with neither position nor buttons must not end the poll early: both counters are
  // still read, in the same order.
  log.clear();
  input.pointerState = PointerState{};
  state.poll(input, clock, origin);
  EXPECT_EQ(log, (std::vector<std::string>{"clock", "pointer", "keys", "scrolls"}));
}

TEST_F(PollingStateTest, StationaryPointerGivesOneSampleFromTheFirstTick) {
  // Fifty ticks at one place, 10.0 to 10.196. The single sample keeps the time of the first tick,
  // since no later tick moves away from it.
  for (int i = 0; i < 50; ++i) tickAt(10.0 + i * 0.004, 300, 200);
  ASSERT_EQ(state.samples.size(), 1u);
  EXPECT_DOUBLE_EQ(state.samples[0].t, 10.0);
  EXPECT_DOUBLE_EQ(state.samples[0].x, 200);
  EXPECT_DOUBLE_EQ(state.samples[0].y, 150);
}

TEST_F(PollingStateTest, PositionsAreRelativeToTheOriginNeitherClampedNorRounded) {
  tickAt(1.0, 10, 20);
  tickAt(1.004, 2000.25, 1300.75);
  ASSERT_EQ(state.samples.size(), 2u);
  EXPECT_DOUBLE_EQ(state.samples[0].x, -90);
  EXPECT_DOUBLE_EQ(state.samples[0].y, -30);
  EXPECT_DOUBLE_EQ(state.samples[1].x, 1900.25);
  EXPECT_DOUBLE_EQ(state.samples[1].y, 1250.75);
}

TEST_F(PollingStateTest, OnlyMovementBeyondAFiftiethOfAPointOnOneAxisIsSampled) {
  // With a zero origin the recorded positions are the inputs themselves. Subtracting 100 or 50
  // would round them and could tip a case that sits right at the limit.
  origin = {0, 0};
  struct Case {
    double dx, dy;
    bool sampled;
  };
  // The limit pinned here is 0.05 on either axis, exclusive: 0.05 adds no sample, 0.051 does.
  // Moving 0.05 on both axes covers about 0.071 in a straight line and still adds none.
  const Case cases[] = {
      {0.05, 0, false},  {-0.05, 0, false},   {0, 0.05, false},
      {0, -0.05, false}, {0.05, 0.05, false},  // no distance: each axis on its own
      {0.051, 0, true},  {-0.051, 0, true},   {0, 0.051, true},
      {0, -0.051, true}, {0.05, 0.051, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
    // A new state for each case, so that every move is measured from its own first sample at (0,
    // 0).
    PollingState fresh;
    clock.time = 1.0;
    input.pointerState = PointerState{Point{0, 0}, PointerButtons{}};
    fresh.poll(input, clock, origin);
    clock.time = 1.004;
    input.pointerState = PointerState{Point{c.dx, c.dy}, PointerButtons{}};
    fresh.poll(input, clock, origin);
    EXPECT_EQ(fresh.samples.size(), c.sampled ? 2u : 1u);
  }
}

TEST_F(PollingStateTest, SmallStepsAreMeasuredFromTheLastSampleNotTheLastTick) {
  origin = {0, 0};
  tickAt(1.000, 0, 0);
  // 0.03 is within the limit of the sample at 0. The next tick is again only 0.03 further, but
  // 0.06 from that sample, so it is recorded. Measured from tick to tick, a slow drift would never
  // be sampled.
  tickAt(1.004, 0.03, 0);
  tickAt(1.008, 0.06, 0);
  ASSERT_EQ(state.samples.size(), 2u);
  EXPECT_DOUBLE_EQ(state.samples[1].t, 1.008);
  EXPECT_DOUBLE_EQ(state.samples[1].x, 0.06);
}

TEST_F(PollingStateTest, ButtonHeldAtTheFirstTickIsAPressAtThatTick) {
  tickAt(5.0, 110, 60, /*left=*/true);
  ASSERT_EQ(state.clicks.size(), 1u);
  EXPECT_EQ(state.clicks[0].button, "left");
  EXPECT_DOUBLE_EQ(state.clicks[0].down, 5.0);
  EXPECT_FALSE(state.clicks[0].up.has_value());
  EXPECT_DOUBLE_EQ(state.clicks[0].x, 10);
  EXPECT_DOUBLE_EQ(state.clicks[0].y, 10);
  // openClick maps a button to the index of its unfinished click in clicks, here the first one.
  EXPECT_EQ(state.openClick, (std::map<std::string, std::int64_t>{{"left", 0}}));
  EXPECT_TRUE(state.wasDown["left"]);
}

TEST_F(PollingStateTest, PressAndReleaseEachForceASampleAndCloseTheClick) {
  tickAt(1.000, 200, 100);
  tickAt(1.004, 200, 100, /*left=*/true);
  tickAt(1.008, 200, 100, true);
  tickAt(1.012, 260, 140, true);  // dragged: the press keeps its position
  tickAt(1.016, 260, 140, false);
  ASSERT_EQ(state.clicks.size(), 1u);
  EXPECT_DOUBLE_EQ(state.clicks[0].down, 1.004);
  EXPECT_EQ(state.clicks[0].up, std::optional<double>(1.016));
  EXPECT_DOUBLE_EQ(state.clicks[0].x, 100);
  EXPECT_DOUBLE_EQ(state.clicks[0].y, 50);
  EXPECT_TRUE(state.openClick.empty());

  // The press at 1.004 and the release at 1.016 add samples although the pointer did not move in
  // those ticks; 1.012 is there for the drag. At 1.008 nothing changed, so it is absent.
  std::vector<double> times;
  for (const auto& s : state.samples) times.push_back(s.t);
  EXPECT_EQ(times, (std::vector<double>{1.000, 1.004, 1.012, 1.016}));
}

TEST_F(PollingStateTest, LeftAndRightInOneTickGiveTwoClicksLeftFirst) {
  tickAt(2.0, 150, 90);
  tickAt(2.004, 150, 90, true, true);
  // Only the right button goes up, which must close click 1 and leave click 0 open. Two presses in
  // one tick share one sample, so the three ticks give three samples.
  tickAt(2.008, 150, 90, true, false);
  ASSERT_EQ(state.clicks.size(), 2u);
  EXPECT_EQ(state.clicks[0].button, "left");
  EXPECT_EQ(state.clicks[1].button, "right");
  EXPECT_DOUBLE_EQ(state.clicks[0].down, 2.004);
  EXPECT_DOUBLE_EQ(state.clicks[1].down, 2.004);
  EXPECT_FALSE(state.clicks[0].up.has_value());  // still held when polling ends
  EXPECT_EQ(state.clicks[1].up, std::optional<double>(2.008));
  EXPECT_EQ(state.openClick, (std::map<std::string, std::int64_t>{{"left", 0}}));
  EXPECT_EQ(state.samples.size(), 3u);
}

TEST_F(PollingStateTest, ReleaseWithoutAnOpenClickStillForcesASample) {
  tickAt(3.0, 150, 90);
  // Set by hand so that the next tick sees a release for which openClick has no entry.
  state.wasDown["right"] = true;
  tickAt(3.004, 150, 90);
  EXPECT_TRUE(state.clicks.empty());
  EXPECT_FALSE(state.wasDown["right"]);
  ASSERT_EQ(state.samples.size(), 2u);
  EXPECT_DOUBLE_EQ(state.samples[1].t, 3.004);
}

TEST_F(PollingStateTest, KeyPressesBetweenTicksGiveUpToEightEqualTimes) {
  struct Case {
    std::uint32_t last, counter;
    std::size_t entries;
  };
  // The number of entries is counter minus last in unsigned 32-bit arithmetic, cut to eight. From
  // 0xFFFFFFFE to 1 is 3; from 10 to 5 is 4294967291, which becomes 8.
  const Case cases[] = {
      {0, 1, 1},  {0, 3, 3},     {0, 8, 8},
      {0, 9, 8},  {100, 120, 8}, {0xFFFFFFFEu, 1, 3},  // the counter wrapped
      {10, 5, 8},                                      // lower than before: modulo 2^32, capped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last << " -> " << c.counter);
    PollingState fresh;
    fresh.lastKeyCount = c.last;
    input.keys = c.counter;
    clock.time = 4.0;
    fresh.poll(input, clock, origin);
    EXPECT_EQ(fresh.keyTimes, std::vector<double>(c.entries, 4.0));
    // The counter is taken over in full even when the entries were cut, so the next tick does not
    // report the remainder.
    EXPECT_EQ(fresh.lastKeyCount, c.counter);
  }
}

TEST_F(PollingStateTest, ScrollEventsBetweenTicksGiveOneTime) {
  tickAt(1.0, 0, 0);
  // Unlike keys, the size of the jump does not matter: five events, or a leap to the highest
  // value, give one time each. The unchanged counter at 1.008 gives none.
  input.scrolls = 5;
  tickAt(1.004, 0, 0);
  tickAt(1.008, 0, 0);
  input.scrolls = 0xFFFFFFFFu;
  tickAt(1.012, 0, 0);
  EXPECT_EQ(state.scrollTimes, (std::vector<double>{1.004, 1.012}));
  EXPECT_EQ(state.lastScrollCount, 0xFFFFFFFFu);
}

TEST_F(PollingStateTest, AnUnreadablePointerStillCountsKeysAndScrolling) {
  tickAt(1.000, 150, 90);
  input.pointerState = PointerState{};  // an X query that failed: neither part
  input.keys = 3;
  input.scrolls = 2;
  clock.time = 1.004;
  state.poll(input, clock, origin);
  EXPECT_EQ(state.samples.size(), 1u);
  EXPECT_EQ(state.keyTimes, (std::vector<double>{1.004, 1.004, 1.004}));
  EXPECT_EQ(state.scrollTimes, (std::vector<double>{1.004}));

  tickAt(1.008, 150, 90, /*left=*/true);
  ASSERT_EQ(state.clicks.size(), 1u);
  EXPECT_DOUBLE_EQ(state.clicks[0].down, 1.008);
}

// sway: buttons from the input devices, no position from the compositor.
TEST_F(PollingStateTest, APressWhoseDelayedPositionIsUnknownIsNoClickButItsReleaseIsSeen) {
  const auto buttonsOnly = [&](double t, bool left) {
    clock.time = t;
    input.pointerState = PointerState{std::nullopt, PointerButtons{left, false}};
    state.poll(input, clock, origin);
  };
  // The press has no position, so no click is made, but wasDown still records it. That is why the
  // tick at 1.004 sees no change from up to down.
  buttonsOnly(1.000, true);
  EXPECT_TRUE(state.clicks.empty());
  EXPECT_TRUE(state.wasDown["left"]);
  // The position becomes known while the button is still held: no click mid-press.
  tickAt(1.004, 150, 90, /*left=*/true);
  EXPECT_TRUE(state.clicks.empty());
  buttonsOnly(1.008, false);
  EXPECT_FALSE(state.wasDown["left"]);
  // The only sample comes from the one tick that had a position; the release at 1.008 had none to
  // record.
  EXPECT_TRUE(state.samples.size() == 1u && state.samples[0].t == 1.004);

  // GNOME's pointer known, then hidden at the release: the release still closes the click.
  tickAt(2.000, 150, 90, true);
  buttonsOnly(2.004, false);
  ASSERT_EQ(state.clicks.size(), 1u);
  EXPECT_EQ(state.clicks[0].up, std::optional<double>(2.004));
}

TEST_F(PollingStateTest, ButtonsThatCannotBeReadKeepTheirLastState) {
  tickAt(1.000, 150, 90, /*left=*/true);
  clock.time = 1.004;
  // The position is known but the buttons are not. Taking unknown as released would close the
  // click at 1.004.
  input.pointerState = PointerState{Point{150, 90}, std::nullopt};
  state.poll(input, clock, origin);
  EXPECT_TRUE(state.wasDown["left"]);
  ASSERT_EQ(state.clicks.size(), 1u);
  EXPECT_FALSE(state.clicks[0].up.has_value());
}

}  // namespace
}  // namespace vesk

/*
 * Checks the two steps that turn decoded events into totals. The tally takes events one by one and
 * keeps button state, key presses and scrolling, and reading the buttons changes what the next
 * read returns. The holds sit between several devices and one such state: merge says whether an
 * event changes the combined picture and should be passed on.
 */
#include "input/input_tally.h"

#include <gtest/gtest.h>

#include "input/button_holds.h"

namespace vesk {
namespace {

TEST(InputTallyTest, APressReleasedBeforeAnyReadShowsOnceAsDown) {
  InputTally tally;
  tally.apply({1, InputKind::LeftDown, 0});
  tally.apply({2, InputKind::LeftUp, 0});
  // The left button is already up here, yet the first read still reports the press, so a quick
  // click between two reads is not missed. That read uses it up.
  EXPECT_EQ(tally.readButtons(), (ButtonState{true, false}));
  EXPECT_EQ(tally.readButtons(), (ButtonState{false, false}));

  tally.apply({3, InputKind::RightDown, 0});
  EXPECT_EQ(tally.readButtons(), (ButtonState{false, true}));
  EXPECT_EQ(tally.readButtons(), (ButtonState{false, true}));  // held
  tally.releaseAll();
  EXPECT_EQ(tally.readButtons(), (ButtonState{false, false}));
}

TEST(InputTallyTest, CountsKeyPressesAndWheelNotchesEitherWay) {
  InputTally tally;
  tally.apply({1, InputKind::KeyPress, 0});
  tally.apply({2, InputKind::KeyPress, 0});
  tally.apply({3, InputKind::WheelVertical, -3});
  tally.apply({4, InputKind::WheelHorizontal, 2});
  EXPECT_EQ(tally.keyDownCount(), 2u);
  // Sizes are added without their sign: 3 + 2 = 5, where a signed sum would give -1.
  EXPECT_EQ(tally.scrollCount(), 5u);
}

TEST(ButtonHoldsTest, AButtonIsDownWhileAnyDeviceHoldsIt) {
  ButtonHolds holds;
  const InputEvent leftDown{1, InputKind::LeftDown, 0};
  const InputEvent leftUp{2, InputKind::LeftUp, 0};
  EXPECT_TRUE(holds.merge(1, leftDown));
  EXPECT_FALSE(holds.merge(2, leftDown));  // a second mouse joins in
  EXPECT_FALSE(holds.merge(1, leftDown));  // a repeat of a device's own press
  // Device 2 still holds the button, so this release changes nothing.
  EXPECT_FALSE(holds.merge(1, leftUp));
  EXPECT_FALSE(holds.merge(3, leftUp));  // never held it
  EXPECT_TRUE(holds.merge(2, leftUp));   // the last holder lets go
  EXPECT_TRUE(holds.merge(1, InputEvent{3, InputKind::RightDown, 0}));
  // Key presses have no held state to merge, so both devices' presses go through.
  EXPECT_TRUE(holds.merge(1, InputEvent{4, InputKind::KeyPress, 0}));
  EXPECT_TRUE(holds.merge(2, InputEvent{4, InputKind::KeyPress, 0}));
}

}  // namespace
}  // namespace vesk

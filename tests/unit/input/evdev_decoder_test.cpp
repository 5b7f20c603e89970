/*
 * Feeds hand-written kernel input events to the decoder and compares what comes out, with no real
 * device. Raw events gather until a SYN_REPORT closes their frame, and only then are decoded
 * events appended to the caller's vector. The device's capabilities decide which codes count, so
 * the same code can be an event from one device and nothing from another. Further tests follow the
 * state the decoder keeps between frames: what is held, which matters when events are lost or the
 * device goes away. A last test derives the capabilities from the bitmaps a device reports.
 */
#include "input/evdev_decoder.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <array>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The flags are positional. The first lets key codes through and the second pointer buttons, while
// the last two are set here only for the mouse that reports fine wheel steps.
constexpr DeviceCapabilities kKeyboard{true, false, false, false, false};
constexpr DeviceCapabilities kMouse{false, true, true, false, false};
constexpr DeviceCapabilities kHiResMouse{false, true, true, true, true};

RawInputEvent ev(std::int64_t t, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  return RawInputEvent{t, type, code, value};
}
RawInputEvent syn(std::int64_t t) { return ev(t, EV_SYN, SYN_REPORT, 0); }

// One decoder serves the whole sequence, so held buttons and partial wheel steps carry over from
// frame to frame. A fresh one for each call keeps the cases apart.
std::vector<InputEvent> decode(DeviceCapabilities caps, const std::vector<RawInputEvent>& raw) {
  EvdevDecoder decoder(caps);
  std::vector<InputEvent> out;
  for (const auto& e : raw) decoder.feed(e, out);
  return out;
}

InputEvent at(std::int64_t t, InputKind kind, std::int32_t notches = 0) {
  return InputEvent{t, kind, notches};
}

TEST(EvdevDecoderTest, DecodesEachKindOfEventAtItsOwnTime) {
  struct Case {
    std::string name;
    DeviceCapabilities caps;
    std::vector<RawInputEvent> raw;
    std::vector<InputEvent> expected;
  };
  // A notch is 120 fine steps. In the high-resolution case 60 + 60 makes one notch at time 2, and
  // 300 makes two more with 60 left over; adding the legacy REL_WHEEL values would count them
  // twice. In the turn-back case 90 is dropped when -90 arrives, so -90 - 30 = -120 gives one
  // notch of -1 at time 3. Were the 90 kept, the sum would be only -30 and no notch would come
  // out.
  const std::vector<Case> cases = {
      {"a key press; its autorepeat and release are not presses",
       kKeyboard,
       {ev(1, EV_MSC, MSC_SCAN, 30), ev(1, EV_KEY, KEY_A, 1), syn(1), ev(2, EV_KEY, KEY_A, 2),
        syn(2), ev(3, EV_KEY, KEY_A, 0), syn(3)},
       {at(1, InputKind::KeyPress)}},
      {"keys outside the main block: arrows, media keys past KEY_OK",
       kKeyboard,
       {ev(1, EV_KEY, KEY_LEFT, 1), syn(1), ev(2, EV_KEY, KEY_PLAYPAUSE, 1), syn(2),
        ev(3, EV_KEY, KEY_FN, 1), syn(3)},
       {at(1, InputKind::KeyPress), at(2, InputKind::KeyPress), at(3, InputKind::KeyPress)}},
      {"a keyboard's buttons are not a pointer's",
       kKeyboard,
       {ev(1, EV_KEY, BTN_LEFT, 1), syn(1)},
       {}},
      {"left and right buttons down and up; the middle one is not logged",
       kMouse,
       {ev(1, EV_KEY, BTN_LEFT, 1), syn(1), ev(2, EV_KEY, BTN_MIDDLE, 1), syn(2),
        ev(3, EV_KEY, BTN_RIGHT, 1), ev(3, EV_KEY, BTN_LEFT, 0), syn(3),
        ev(4, EV_KEY, BTN_RIGHT, 0), syn(4)},
       {at(1, InputKind::LeftDown), at(3, InputKind::RightDown), at(3, InputKind::LeftUp),
        at(4, InputKind::RightUp)}},
      {"a mouse's key codes are not typing", kMouse, {ev(1, EV_KEY, KEY_A, 1), syn(1)}, {}},
      {"wheel notches both ways and sideways; motion is not logged",
       kMouse,
       {ev(1, EV_REL, REL_X, 5), ev(1, EV_REL, REL_WHEEL, -2), syn(1), ev(2, EV_REL, REL_HWHEEL, 1),
        syn(2)},
       {at(1, InputKind::WheelVertical, -2), at(2, InputKind::WheelHorizontal, 1)}},
      {"a high-resolution wheel counts its fine steps once, not its legacy notches too",
       kHiResMouse,
       {ev(1, EV_REL, REL_WHEEL_HI_RES, 60), syn(1), ev(2, EV_REL, REL_WHEEL_HI_RES, 60),
        ev(2, EV_REL, REL_WHEEL, 1), syn(2), ev(3, EV_REL, REL_WHEEL_HI_RES, 300),
        ev(3, EV_REL, REL_WHEEL, 2), syn(3)},
       {at(2, InputKind::WheelVertical, 1), at(3, InputKind::WheelVertical, 2)}},
      {"fine steps that turn back start afresh",
       kHiResMouse,
       {ev(1, EV_REL, REL_HWHEEL_HI_RES, 90), syn(1), ev(2, EV_REL, REL_HWHEEL_HI_RES, -90), syn(2),
        ev(3, EV_REL, REL_HWHEEL_HI_RES, -30), syn(3)},
       {at(3, InputKind::WheelHorizontal, -1)}},
      {"nothing leaves before its frame's SYN_REPORT", kKeyboard, {ev(1, EV_KEY, KEY_B, 1)}, {}},
      {"SYN_DROPPED throws away its frame up to the next SYN_REPORT",
       kKeyboard,
       {ev(1, EV_KEY, KEY_A, 1), ev(1, EV_SYN, SYN_DROPPED, 0), ev(2, EV_KEY, KEY_B, 1), syn(2),
        ev(3, EV_KEY, KEY_C, 1), syn(3)},
       {at(3, InputKind::KeyPress)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.caps, c.raw), c.expected);
  }
}

TEST(EvdevDecoderTest, AfterADropTheDeviceStateSaysWhatChanged) {
  EvdevDecoder decoder(DeviceCapabilities{true, true, false, false, false});
  std::vector<InputEvent> out;
  decoder.feed(ev(1, EV_KEY, BTN_LEFT, 1), out);
  decoder.feed(ev(1, EV_KEY, KEY_A, 1), out);
  decoder.feed(syn(1), out);
  // Drops the events of the ordinary first frame, so that the comparison at the end sees only what
  // resync adds. The decoder itself still remembers BTN_LEFT and KEY_A as held.
  out.clear();
  decoder.feed(ev(2, EV_SYN, SYN_DROPPED, 0), out);
  // The drop alone does not ask for a resync. The request comes once the SYN_REPORT at time 3 ends
  // the lost stretch.
  EXPECT_FALSE(decoder.needsResync());
  decoder.feed(syn(3), out);
  ASSERT_TRUE(decoder.needsResync());

  // The left button came up and the right one went down while events were
  // lost; KEY_A is still held, and KEY_S was pressed.
  std::array<std::uint8_t, (KEY_MAX + 8) / 8> held{};
  // One bit per code, lowest bit first, as the kernel lays out its key state. KEY_A is 30, so it
  // sits in byte 3, bit 6; BTN_RIGHT is 273, so byte 34, bit 1.
  for (unsigned code : {unsigned(BTN_RIGHT), unsigned(KEY_A), unsigned(KEY_S)})
    held[code / 8] |= static_cast<std::uint8_t>(1u << (code % 8));
  decoder.resync(held, 9, out);
  EXPECT_FALSE(decoder.needsResync());
  // KEY_A yields nothing because it was held before and still is. The release comes ahead of the
  // presses, and all three carry time 9, the time given to resync, since the real times were lost.
  EXPECT_EQ(out, (std::vector<InputEvent>{at(9, InputKind::LeftUp), at(9, InputKind::KeyPress),
                                          at(9, InputKind::RightDown)}));
}

TEST(EvdevDecoderTest, ARemovedDeviceReleasesWhatItHeld) {
  EvdevDecoder decoder(kMouse);
  std::vector<InputEvent> out;
  decoder.feed(ev(1, EV_KEY, BTN_RIGHT, 1), out);
  decoder.feed(syn(1), out);
  decoder.feed(ev(2, EV_KEY, BTN_LEFT, 1), out);  // its frame never completed
  out.clear();
  decoder.releaseAll(5, out);
  // There is no LeftUp because the matching LeftDown never left the decoder: a release goes out
  // only for a press that was reported.
  EXPECT_EQ(out, (std::vector<InputEvent>{at(5, InputKind::RightUp)}));
  // The vector is not cleared in between, so a size still at 1 shows that the second call added
  // nothing.
  decoder.releaseAll(6, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(DeviceCapabilitiesTest, ClassifiesByTheBitsTheDeviceReports) {
  // Builds a bitmap of the given byte length. Each code must be below bytes * 8, because the index
  // is not checked; two bytes are enough for REL_HWHEEL_HI_RES, which is 12.
  auto bits = [](std::initializer_list<unsigned> set, std::size_t bytes) {
    std::vector<std::uint8_t> v(bytes, 0);
    for (unsigned n : set) v[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    return v;
  };
  // The casts make auto deduce a list of unsigned, the type the lambda takes. The list's array
  // lives as long as this variable, so several cases can share it.
  const auto letters = {unsigned(KEY_A), unsigned(KEY_Z), unsigned(KEY_SPACE), unsigned(KEY_ENTER)};
  struct Case {
    std::string name;
    std::vector<std::uint8_t> types, keys, rel;
    DeviceCapabilities expected;
  };
  // Key bits alone do not make a keyboard: the power button has a key but no letters, and the
  // letters without EV_KEY in the types count for nothing. In the last case 4 bytes cover codes 0
  // to 31, so KEY_A (30) fits but KEY_Z (44) lies past the end and has to read as not set.
  const std::vector<Case> cases = {
      {"keyboard",
       bits({EV_SYN, EV_KEY}, 4),
       bits(letters, 96),
       {},
       {true, false, false, false, false}},
      {"mouse",
       bits({EV_KEY, EV_REL}, 4),
       bits({BTN_LEFT, BTN_RIGHT}, 96),
       bits({REL_X, REL_Y, REL_WHEEL}, 2),
       {false, true, true, false, false}},
      {"high-resolution mouse",
       bits({EV_KEY, EV_REL}, 4),
       bits({BTN_LEFT}, 96),
       bits({REL_WHEEL, REL_WHEEL_HI_RES, REL_HWHEEL, REL_HWHEEL_HI_RES}, 2),
       {false, true, true, true, true}},
      {"power button", bits({EV_KEY}, 4), bits({KEY_POWER}, 96), {}, {}},
      {"key bits without EV_KEY", bits({EV_REL}, 4), bits(letters, 96), {}, {}},
      {"bitmaps shorter than the codes", bits({EV_KEY}, 1), bits({KEY_A}, 4), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyDevice(c.types, c.keys, c.rel), c.expected);
  }
}

}  // namespace
}  // namespace vesk

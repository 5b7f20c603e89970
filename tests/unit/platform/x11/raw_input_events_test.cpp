// The X11 backend's reading of XInput 2 raw events and device lists, on
// events built byte by byte as the server sends them. No display needed.

#include "platform/x11/raw_input_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vesk {
namespace {

// A wire message under construction, kept in 32-bit words for alignment.
class Bytes {
 public:
  // Copies the object's bytes as they lie in memory, in host byte order and with nothing added for
  // alignment, so T must be trivially copyable and each struct lands directly behind the one
  // before.
  template <class T>
  void put(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof value);
  }
  // The padding brings the whole message, not just the text, to a multiple of four. That equals
  // padding the text as long as everything before it is already whole words: "Wheel mouse" has 11
  // bytes and gets one zero.
  void putPadded(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  // The reference points into words_, so it lasts only until the next as() or the end of this
  // object, and bytes put afterwards do not show in it.
  template <class T>
  const T& as() {
    words_.assign((bytes_.size() + 3) / 4, 0);
    std::memcpy(words_.data(), bytes_.data(), bytes_.size());
    return *reinterpret_cast<const T*>(words_.data());
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> words_;
};

constexpr std::uint32_t kEmulated = XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED;

// A raw event: the fixed part, the valuator mask, then the values in the
// order of the mask's bits, then the same values unaccelerated.
struct RawEvent {
  std::uint16_t type = XCB_INPUT_RAW_MOTION;
  std::uint32_t detail = 0;
  // Device 11 has scroll valuators 2 and 3 in the motion test's axes.
  std::uint16_t source = 11;
  std::uint32_t flags = 0;
  // Values are written in this order while the mask keeps none, so unsorted numbers would pair
  // values with the wrong bits. Numbers must stay below 64, the size of the two-word mask.
  std::vector<std::pair<int, double>> valuators;  // number, value; ascending numbers

  Bytes bytes() const {
    // One struct serves for presses and motion alike; event_type tells them apart.
    xcb_input_raw_button_press_event_t fixed{};
    fixed.response_type = XCB_GE_GENERIC;
    fixed.event_type = type;
    // Differs from sourceid on purpose of the check: the motion test's axes have no entry for 2,
    // so only a lookup by source finds them.
    fixed.deviceid = 2;
    fixed.detail = detail;
    fixed.sourceid = source;
    // Counts 32-bit mask words, not valuators.
    fixed.valuators_len = 2;
    fixed.flags = flags;
    std::uint32_t mask[2] = {0, 0};
    // Valuator 33 sets bit 1 of word 1.
    for (const auto& [number, value] : valuators) mask[number / 32] |= 1u << (number % 32);
    Bytes out;
    out.put(fixed);
    out.put(mask);
    for (int copy = 0; copy < 2; ++copy) {
      for (const auto& [number, value] : valuators) {
        // A fixed-point value is a whole part and a fraction in units of 1/2^32: 7.5 is sent as 7
        // and 2147483648.
        const auto integral = static_cast<std::int32_t>(value);
        out.put(xcb_input_fp3232_t{integral,
                                   static_cast<std::uint32_t>((value - integral) * 4294967296.0)});
      }
    }
    return out;
  }
};

bool smoothScroll(const RawEvent& event, const ScrollAxes& axes) {
  // The event refers to storage inside bytes, so the object needs a name that outlives the call.
  auto bytes = event.bytes();
  return isSmoothScroll(bytes.as<xcb_input_raw_motion_event_t>(), axes);
}

bool wheelPress(const RawEvent& event) {
  auto bytes = event.bytes();
  return isWheelPress(bytes.as<xcb_input_raw_button_press_event_t>());
}

TEST(RawInputEventsTest, WheelButtonsCountUnlessEmulatedFromSmoothScrolling) {
  struct Case {
    std::uint32_t button, flags;
    bool counts;
  };
  // Buttons 3 and 8 sit just outside the range 4 to 7 that counts; the last case differs from the
  // first only in its flag.
  const Case cases[] = {
      {4, 0, true},  {5, 0, true},  {6, 0, true},          {7, 0, true}, {1, 0, false},
      {3, 0, false}, {8, 0, false}, {4, kEmulated, false},  // the server's copy of a touchpad
                                                            // scroll
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button << " flags " << c.flags);
    EXPECT_EQ(wheelPress(RawEvent{XCB_INPUT_RAW_BUTTON_PRESS, c.button, 11, c.flags, {}}),
              c.counts);
  }
}

TEST(RawInputEventsTest, MotionCountsWhenItMovesAScrollValuatorOfItsSource) {
  // Maps a source device to its scroll valuators. Number 33 needs the second mask word, and its
  // value is found by counting the set bits below it: with 0 and 33 set it is the second value,
  // not the 34th.
  const ScrollAxes axes{{11, {2, 3}}, {12, {33}}};
  struct Case {
    const char* what;
    RawEvent event;
    bool counts;
  };
  const Case cases[] = {
      {"vertical swipe", {XCB_INPUT_RAW_MOTION, 0, 11, 0, {{3, 7.5}}}, true},
      {"horizontal swipe with motion",
       {XCB_INPUT_RAW_MOTION, 0, 11, 0, {{0, 1}, {1, -2}, {2, -0.25}}},
       true},
      {"pointer motion only", {XCB_INPUT_RAW_MOTION, 0, 11, 0, {{0, 4}, {1, 4}}}, false},
      {"scroll valuator that did not move",
       {XCB_INPUT_RAW_MOTION, 0, 11, 0, {{0, 5}, {3, 0}}},
       false},
      {"valuator in the second mask word",
       {XCB_INPUT_RAW_MOTION, 0, 12, 0, {{0, 1}, {33, 1}}},
       true},
      {"same numbers on a device without scrolling",
       {XCB_INPUT_RAW_MOTION, 0, 13, 0, {{3, 1}}},
       false},
      {"emulated from a wheel press", {XCB_INPUT_RAW_MOTION, 0, 11, kEmulated, {{3, 1}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(smoothScroll(c.event, axes), c.counts);
  }
}

// One device of an XIQueryDevice reply with its classes.
struct Device {
  std::uint16_t id;
  std::string name;
  std::vector<int> valuators;
  std::vector<int> scrollValuators;
  // Zero leaves the button class out altogether.
  int buttons = 0;
};

// Lays out the header, then for each device its info, padded name and classes. The header's length
// field stays 0, so a reader has to go by num_infos, num_classes and each class's len.
Bytes queryDeviceReply(const std::vector<Device>& devices) {
  xcb_input_xi_query_device_reply_t header{};
  header.response_type = 1;  // a reply
  header.num_infos = static_cast<std::uint16_t>(devices.size());
  Bytes out;
  out.put(header);
  for (const auto& device : devices) {
    xcb_input_xi_device_info_t info{};
    info.deviceid = device.id;
    info.type = XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER;
    // The touchpad below has 4 valuators, 2 scroll valuators and a button class, which makes 7.
    info.num_classes = static_cast<std::uint16_t>(
        device.valuators.size() + device.scrollValuators.size() + (device.buttons ? 1 : 0));
    // The length without padding; the reader must round it up to find the first class.
    info.name_len = static_cast<std::uint16_t>(device.name.size());
    info.enabled = 1;
    out.put(info);
    out.putPadded(device.name);
    if (device.buttons) {
      // One state bit per button, rounded up to whole words: 10 buttons take one word.
      const auto stateWords = (device.buttons + 31) / 32;
      // The len of a class counts 4-byte units: 2 for this fixed part, then the state words, then
      // one label per button. Ten buttons give 2 + 1 + 10 = 13.
      xcb_input_button_class_t buttons{XCB_INPUT_DEVICE_CLASS_TYPE_BUTTON,
                                       static_cast<std::uint16_t>(2 + stateWords + device.buttons),
                                       device.id, static_cast<std::uint16_t>(device.buttons)};
      out.put(buttons);
      // State and labels are all zero, but must be present for the next class to start where len
      // says.
      for (int i = 0; i < stateWords + device.buttons; ++i) out.put(std::uint32_t{0});
    }
    for (int number : device.valuators) {
      xcb_input_valuator_class_t valuator{};
      valuator.type = XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR;
      valuator.len = sizeof valuator / 4;
      valuator.sourceid = device.id;
      valuator.number = static_cast<std::uint16_t>(number);
      out.put(valuator);
    }
    for (int number : device.scrollValuators) {
      xcb_input_scroll_class_t scroll{};
      scroll.type = XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL;
      scroll.len = sizeof scroll / 4;
      scroll.sourceid = device.id;
      scroll.number = static_cast<std::uint16_t>(number);
      // The same type for each scroll valuator, so the test below does not depend on direction.
      scroll.scroll_type = XCB_INPUT_SCROLL_TYPE_VERTICAL;
      scroll.increment = {1, 0};
      out.put(scroll);
    }
  }
  return out;
}

TEST(RawInputEventsTest, ScrollAxesComeFromTheScrollClassesOfEachDevice) {
  auto bytes = queryDeviceReply({
      {2, "Virtual core pointer", {0, 1, 2, 3}, {2, 3}, 10},
      {4, "Virtual core XTEST pointer", {0, 1}, {}, 10},
      {11, "Touchpad", {0, 1, 2, 3}, {2, 3}, 7},
      {12, "Wheel mouse", {0, 1, 2}, {2}, 0},
  });
  const ScrollAxes axes = scrollAxesOf(bytes.as<xcb_input_xi_query_device_reply_t>());
  // Device 4 has no scroll class and so gets no entry at all, not an empty one.
  EXPECT_EQ(axes, (ScrollAxes{{2, {2, 3}}, {11, {2, 3}}, {12, {2}}}));
}

}  // namespace
}  // namespace vesk

#pragma once
// What XInput 2 raw events mean for the scroll counter. A wheel notch and a
// touchpad swipe each reach us twice: as the device sent it, and as the
// server's emulation for older clients (a wheel press becomes scroll-valuator
// motion, scroll-valuator motion becomes wheel presses). The emulated copy is
// flagged, so counting only unflagged events counts each scroll exactly once.

#include <xcb/xinput.h>

#include <cstdint>
#include <map>
#include <vector>

namespace vesk {

// The smooth-scroll valuator numbers of each input device, by device id.
using ScrollAxes = std::map<xcb_input_device_id_t, std::vector<std::uint16_t>>;

// Reads the scroll classes out of an XIQueryDevice reply.
ScrollAxes scrollAxesOf(const xcb_input_xi_query_device_reply_t& devices);

// A press of a wheel button (4 to 7: up, down, left, right) that the device made itself.
bool isWheelPress(const xcb_input_raw_button_press_event_t& event);

// Raw motion that moves a scroll valuator of its source device, not emulated from a wheel press.
bool isSmoothScroll(const xcb_input_raw_motion_event_t& event, const ScrollAxes& axes);

}  // namespace vesk

#include "platform/x11/xinput_listener.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vesk {
namespace {

// One mask, as the wire wants it: a header and its 32-bit words.
struct EventMask {
  xcb_input_event_mask_t header;
  std::uint32_t bits;
};

// The scroll valuators of every device now; none when the server cannot say.
ScrollAxes queryScrollAxes(xcb_connection_t* c) {
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_input_xi_query_device_reply_t> devices(xcb_input_xi_query_device_reply(
      c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), &error));
  XcbReply<xcb_generic_error_t> failed(error);
  return devices ? scrollAxesOf(*devices) : ScrollAxes{};
}

}  // namespace

Result<std::unique_ptr<XInputListener>> XInputListener::start(const char* display) {
  auto opened = openDisplay(display);
  if (!opened) return opened.error();
  XConnection connection = std::move(opened.value());
  xcb_connection_t* c = connection.connection.get();

  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
  if (!extension || !extension->present) {
    return Error{"The X server has no XInput extension, so keys and scrolls cannot be counted."};
  }
  // 2.1 brings scroll valuators; the server answers with what it supports up to 2.2.
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), &error));
  XcbReply<xcb_generic_error_t> versionFailed(error);
  if (!version || version->major_version < 2) {
    return Error{"The X server has no XInput 2, so keys and scrolls cannot be counted."};
  }
  // Before 2.1 there are no scroll valuators: wheels arrive as button presses only.
  const bool smoothScroll = version->major_version > 2 || version->minor_version >= 1;

  // Raw events come from every device; selecting them for the master devices
  // delivers each event once, whichever slave produced it.
  EventMask masters{
      {XCB_INPUT_DEVICE_ALL_MASTER, 1},
      XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
  // Devices that come, go or change their classes may bring scroll valuators.
  EventMask all{{XCB_INPUT_DEVICE_ALL, 1}, 0};
  if (smoothScroll) {
    masters.bits |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    all.bits |= XCB_INPUT_XI_EVENT_MASK_HIERARCHY | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED;
  }
  for (const EventMask* mask : {&masters, &all}) {
    if (!mask->bits) continue;
    XcbReply<xcb_generic_error_t> failed(xcb_request_check(
        c, xcb_input_xi_select_events_checked(c, connection.screen->root, 1, &mask->header)));
    if (failed) {
      return Error{"The X server refused to report raw input events (X error " +
                   std::to_string(failed->error_code) + ")."};
    }
  }

  // Queried after the selection, so no later device change can slip by.
  ScrollAxes scrollAxes = smoothScroll ? queryScrollAxes(c) : ScrollAxes{};

  UniqueFd wake(eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) {
    return Error{std::string("The input listener could not be woken: ") + std::strerror(errno) +
                 "."};
  }
  std::unique_ptr<XInputListener> listener(new XInputListener(
      std::move(connection), extension->major_opcode, std::move(scrollAxes), std::move(wake)));
  listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
  pthread_setname_np(listener->thread_.native_handle(), "vesk.xinput");
  return listener;
}

XInputListener::XInputListener(XConnection connection, std::uint8_t xinputOpcode,
                               ScrollAxes scrollAxes, UniqueFd wake)
    : connection_(std::move(connection)),
      xinputOpcode_(xinputOpcode),
      scrollAxes_(std::move(scrollAxes)),
      wake_(std::move(wake)) {}

XInputListener::~XInputListener() {
  const std::uint64_t one = 1;
  // An eventfd write of 8 bytes only fails when the counter would overflow.
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void XInputListener::run() {
  xcb_connection_t* c = connection_.connection.get();
  pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  for (;;) {
    // Drain everything xcb has read or can read, including events queued
    // while a device query waited for its reply.
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) handle(*event);
    // A broken connection ends counting; the counters keep their values.
    if (xcb_connection_has_error(c)) return;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
  }
}

void XInputListener::handle(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) != XCB_GE_GENERIC) return;
  const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
  if (generic.extension != xinputOpcode_) return;
  switch (generic.event_type) {
    case XCB_INPUT_RAW_KEY_PRESS:
      keys_.fetch_add(1);
      break;
    case XCB_INPUT_RAW_BUTTON_PRESS:
      if (isWheelPress(reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event)))
        scrolls_.fetch_add(1);
      break;
    case XCB_INPUT_RAW_MOTION:
      if (isSmoothScroll(reinterpret_cast<const xcb_input_raw_motion_event_t&>(event),
                         scrollAxes_)) {
        scrolls_.fetch_add(1);
      }
      break;
    case XCB_INPUT_DEVICE_CHANGED:
      // A master taking over another slave's classes changes no device's valuators.
      if (reinterpret_cast<const xcb_input_device_changed_event_t&>(event).reason ==
          XCB_INPUT_CHANGE_REASON_SLAVE_SWITCH) {
        break;
      }
      [[fallthrough]];
    case XCB_INPUT_HIERARCHY:
      // Read at once: the new device's own events follow this one.
      scrollAxes_ = queryScrollAxes(connection_.connection.get());
      break;
    default:
      break;
  }
}

}  // namespace vesk

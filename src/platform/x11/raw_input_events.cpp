#include "platform/x11/raw_input_events.h"

#include <algorithm>

namespace vesk {
namespace {

bool emulated(std::uint32_t flags) {
  return (flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) != 0;
}

}  // namespace

ScrollAxes scrollAxesOf(const xcb_input_xi_query_device_reply_t& devices) {
  ScrollAxes axes;
  for (auto device = xcb_input_xi_query_device_infos_iterator(&devices); device.rem;
       xcb_input_xi_device_info_next(&device)) {
    for (auto info = xcb_input_xi_device_info_classes_iterator(device.data); info.rem;
         xcb_input_device_class_next(&info)) {
      if (info.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) continue;
      const auto* scroll = reinterpret_cast<const xcb_input_scroll_class_t*>(info.data);
      axes[device.data->deviceid].push_back(scroll->number);
    }
  }
  return axes;
}

bool isWheelPress(const xcb_input_raw_button_press_event_t& event) {
  return event.detail >= 4 && event.detail <= 7 && !emulated(event.flags);
}

bool isSmoothScroll(const xcb_input_raw_motion_event_t& event, const ScrollAxes& axes) {
  if (emulated(event.flags)) return false;
  const auto source = axes.find(event.sourceid);
  if (source == axes.end()) return false;
  const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(&event);
  const int maskWords = xcb_input_raw_button_press_valuator_mask_length(&event);
  const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues(&event);
  const int valueCount = xcb_input_raw_button_press_axisvalues_length(&event);
  // The values come in the order of the set bits of the mask.
  int next = 0;
  for (int word = 0; word < maskWords; ++word) {
    for (int bit = 0; bit < 32; ++bit) {
      if (!(mask[word] & (1u << bit))) continue;
      if (next >= valueCount) return false;
      const xcb_input_fp3232_t value = values[next++];
      const auto axis = static_cast<std::uint16_t>(word * 32 + bit);
      const bool moved = value.integral != 0 || value.frac != 0;
      if (moved &&
          std::find(source->second.begin(), source->second.end(), axis) != source->second.end()) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vesk

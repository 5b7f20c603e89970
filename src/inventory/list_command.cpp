/*
 * Builds the "list" event from a single content snapshot, so its displays and windows belong
 * together. listCommand() takes the snapshot, gathers the excluded process IDs, then converts
 * every display but only the windows that isListed() accepts.
 */
#include "inventory/list_command.h"

#include <set>

#include "inventory/display_name.h"
#include "inventory/shareable.h"
#include "protocol/decimal.h"

namespace vesk {
namespace {

constexpr double kMinimumWidth = 160;
constexpr double kMinimumHeight = 120;

// Values that are not signed 32-bit numbers are skipped without a word.
std::set<int32_t> excludedProcessIDs(const Args& args) {
  std::set<int32_t> pids;
  for (const std::string& value : args.all("exclude-pid")) {
    if (auto pid = parseInt32(value)) pids.insert(*pid);
  }
  return pids;
}

// The order of the tests matters: the owner is checked before its process ID is read, and the
// title before its text. The size limits are inclusive, so 160 x 120 passes and 159 x 300 does
// not.
bool isListed(const Window& window, const std::set<int32_t>& excluded) {
  return window.owningApplication && !excluded.count(window.owningApplication->processID) &&
         window.windowLayer == 0 && window.isOnScreen && window.frame.width >= kMinimumWidth &&
         window.frame.height >= kMinimumHeight && window.title && !window.title->empty();
}

// Needs the whole snapshot because the name and the main flag are found there by display ID.
Event displayMap(const Display& display, const ShareableContent& content) {
  return Event{
      {"id", display.displayID},        {"name", displayName(content.screens, display.displayID)},
      {"x", display.bounds.x},          {"y", display.bounds.y},
      {"width", display.bounds.width},  {"height", display.bounds.height},
      {"scale", displayScale(display)}, {"main", display.displayID == content.mainDisplayID}};
}

// Call only for a window isListed() accepted: the title and owner are dereferenced here without a
// check.
Event windowMap(const Window& window) {
  return Event{{"id", window.windowID},
               {"title", *window.title},
               {"app", window.owningApplication->applicationName},
               {"bundleId", window.owningApplication->bundleIdentifier},
               {"x", window.frame.x},
               {"y", window.frame.y},
               {"width", window.frame.width},
               {"height", window.frame.height}};
}

}  // namespace

Result<Event, CommandFailure> listCommand(const Args& args, ContentSource& source) {
  auto content = shareable(source);
  if (!content) return content.error();
  const std::set<int32_t> excluded = excludedProcessIDs(args);

  // Created as an array so that having no entries still gives a list.
  Event displays = Event::array();
  for (const Display& display : content->displays)
    displays.push_back(displayMap(display, *content));
  Event windows = Event::array();
  for (const Window& window : content->windows) {
    if (isListed(window, excluded)) windows.push_back(windowMap(window));
  }
  return Event{{"event", "list"}, {"displays", displays}, {"windows", windows}};
}

}  // namespace vesk

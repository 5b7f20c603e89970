#pragma once
// KWin's windows, as a script KWin runs on our behalf reads them: KWin lets
// any client of the session bus load a script (org.kde.KWin /Scripting), and
// a script sees each window's place, title, class and process, which no
// Wayland protocol tells an ordinary client. The script cannot return a value
// to its loader, so it calls back with JSON on our own bus connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/content.h"

namespace vesk {

class SessionBus;

struct KWinWindow {
  std::string uuid;           // KWin's internalId: "{…}", braces included
  std::string title;          // its caption
  std::string resourceClass;  // the X class or the Wayland app id; KWin keeps it lower case
  std::string resourceName;   // the X instance or the program's name
  std::int32_t pid = 0;       // 0 when KWin does not know it
  Rect frame;                 // global points, decorations included
  bool shown = false;         // neither minimized nor on another virtual desktop
};

// Whether KWin owns its name on the bus (a sandbox's bus may hide it).
bool kwinOnBus(SessionBus& bus);

// Runs the listing script and waits for its answer: the ordinary windows
// (normal windows and dialogs; no desktop, panels or menus), frontmost first.
// Fails when KWin refuses the script or does not answer within a second.
Result<std::vector<KWinWindow>> readKWinWindows(SessionBus& bus);

// The windows in the script's JSON, frontmost first. Fails on anything else.
Result<std::vector<KWinWindow>> parseKWinWindows(std::string_view json);

// A window id for the window's UUID: the same for the window's whole life and
// never 0, so a later `record --window` finds the window listed earlier.
std::uint32_t kwinWindowID(std::string_view uuid);

// Adds the windows and their applications to the content.
void addKWinWindows(const std::vector<KWinWindow>& windows, ShareableContent& content);

}  // namespace vesk

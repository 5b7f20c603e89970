#pragma once
// The applications behind X11 windows: one per process.

#include <vector>

#include "platform/content.h"
#include "platform/x11/x11_window_facts.h"

namespace vesk {

// The distinct processes of the windows (frontmost first), in the order of
// their first window; windows without a process id have no application. A
// process's name is the class part of WM_CLASS of its first window that has
// one, else the process name; its bundle identifier is the first desktop
// application id its windows give, else the first instance part of WM_CLASS,
// else empty.
std::vector<Application> applicationsOf(const std::vector<const X11WindowFacts*>& windows);

}  // namespace vesk

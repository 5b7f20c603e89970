#pragma once
// The applications behind X11 windows: one per process.

#include <optional>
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

// The application as one window of `process` tells it: the class part of the
// window's own WM_CLASS and its own desktop application id, else the instance
// part of its WM_CLASS; what the window does not say comes from the process's
// application. Two windows of one process may name different applications.
Application applicationOf(const X11WindowFacts& window, const Application& process);

}  // namespace vesk

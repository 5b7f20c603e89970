#pragma once
// What a filtered capture paints, worked out from the top-level windows as
// they stand: which windows, in which order, and which part of each lands
// where in the filmed area. Pure logic; the backend reads the windows and
// does the painting.

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/capture_plan.h"
#include "platform/content_filter.h"

namespace vesk {

// One top-level window that is on screen (mapped and showing something).
struct StackedWindow {
  std::uint32_t id = 0;
  PixelRect frame;                        // screen pixels, border and decorations included
  std::optional<std::int32_t> processID;  // of the application inside, when known

  bool operator==(const StackedWindow&) const = default;
};

// Copy the part of a window's picture at (sourceX, sourceY), window-local,
// to `target`, relative to the filmed area's top-left corner.
struct PaintStep {
  std::uint32_t window = 0;
  int sourceX = 0;
  int sourceY = 0;
  PixelRect target;

  bool operator==(const PaintStep&) const = default;
};

// Painted over black, bottom to top.
struct PaintPlan {
  std::vector<PaintStep> steps;

  bool operator==(const PaintPlan&) const = default;
};

// Whether the filter needs windows painted one by one: it includes
// applications, or it excludes at least one. A filter that excludes none
// films the screen as it is.
bool paintsWindows(const ContentFilter& filter);

// The plan for windows given bottom to top: including, the windows of the
// filter's applications; excluding, every window but theirs. Each is
// clipped to area (screen pixels); windows outside it are left out.
PaintPlan paintPlan(const std::vector<StackedWindow>& bottomToTop, const ContentFilter& filter,
                    const PixelRect& area);

}  // namespace vesk

/*
 * paintPlan walks the window stack once, keeps the windows the filter shows and cuts each to the
 * filmed area. Steps keep the stack's order, so later ones paint over earlier ones.
 */
#include "capture/paint_plan.h"

#include <algorithm>

namespace vesk {
namespace {

bool belongsTo(const StackedWindow& window, const std::vector<Application>& applications) {
  // A window of unknown process is left out when including and painted when excluding.
  if (!window.processID) return false;
  return std::any_of(applications.begin(), applications.end(),
                     [&](const Application& app) { return app.processID == *window.processID; });
}

}  // namespace

bool paintsWindows(const ContentFilter& filter) {
  return filter.mode == ContentFilter::Mode::includingApplications || !filter.applications.empty();
}

PaintPlan paintPlan(const std::vector<StackedWindow>& bottomToTop, const ContentFilter& filter,
                    const PixelRect& area) {
  const bool including = filter.mode == ContentFilter::Mode::includingApplications;
  PaintPlan plan;
  for (const StackedWindow& window : bottomToTop) {
    if (belongsTo(window, filter.applications) != including) continue;
    const PixelRect& f = window.frame;
    const int left = std::max(f.x, area.x);
    const int top = std::max(f.y, area.y);
    const int right = std::min(f.x + f.width, area.x + area.width);
    const int bottom = std::min(f.y + f.height, area.y + area.height);
    if (right <= left || bottom <= top) continue;
    // A window at x 50, 100 wide, in an area at x 80, 200 wide, is copied from source x 30 to
    // target x 0, 70 pixels wide.
    plan.steps.push_back({window.id,
                          left - f.x,
                          top - f.y,
                          {left - area.x, top - area.y, right - left, bottom - top}});
  }
  return plan;
}

}  // namespace vesk

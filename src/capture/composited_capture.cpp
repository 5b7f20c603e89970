/*
 * Returns the first reason a request cannot be met, or nullopt when there is none. The filter is
 * checked before the picture size.
 */
#include "capture/composited_capture.h"

#include "capture/capture_plan.h"

namespace vesk {

Status checkCompositedCapture(const ContentFilter& filter, const StreamConfiguration& configuration,
                              const std::string& source) {
  // An empty exclusion list passes: the composited screen already shows what it asks for.
  if (filter.mode == ContentFilter::Mode::excludingApplications && !filter.applications.empty()) {
    return Error{source +
                 " gives only the composited screen, so the windows of excluded processes cannot "
                 "be left out."};
  }
  // Naming a window lets the filter through, whatever applications it lists.
  if (filter.mode == ContentFilter::Mode::includingApplications && !filter.windowID) {
    return Error{source +
                 " gives only the composited screen, so it cannot film only some applications."};
  }
  if (configuration.width < 2 || configuration.height < 2 ||
      configuration.width > kMaxPictureSide || configuration.height > kMaxPictureSide) {
    return Error{"The picture size is out of range."};
  }
  return std::nullopt;
}

}  // namespace vesk

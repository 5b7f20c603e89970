#pragma once
// The first half of the record command: from its options and one snapshot of
// the screen, what to film, where that lies in points and how large the video is.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/error.h"
#include "base/geometry.h"
#include "platform/content.h"
#include "platform/content_filter.h"
#include "protocol/args.h"
#include "protocol/command_failure.h"

namespace vesk {

struct RecordTarget {
  int64_t fps = 60;
  std::filesystem::path outDir;  // as given; relative to the working directory
  Point origin;                  // top-left of the filmed area, global points
  Size sizePts;                  // size of the filmed area, points
  int64_t pxW = 2;               // video size, pixels, even
  int64_t pxH = 2;
  nlohmann::json captureInfo;
  ContentFilter filter;
  std::optional<Rect> sourceRect;  // display-local points, window capture only
};

// The video size for an area of w × h points at scale s: at most 9,216,000
// pixels (3840 × 2400), both sides shrunk alike, each rounded down to an even
// number and at least 2.
struct PixelSize {
  int64_t width;
  int64_t height;
  bool operator==(const PixelSize&) const = default;
};
PixelSize pixelSize(double scale, double widthPts, double heightPts);

// The frame rate of the "fps" option: 60 when absent or not a whole number,
// else clamped to 10…120.
int64_t recordFps(const std::optional<std::string>& text);

// Reads the options, queries the content once (after "out" was checked) and
// chooses the target; or the failure that ends the command.
Result<RecordTarget, CommandFailure> recordTarget(const Args& args, ContentSource& source);

}  // namespace vesk

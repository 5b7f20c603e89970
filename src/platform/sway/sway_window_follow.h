#pragma once
// What a window recording on sway does with a picture of the window's region
// once it knows where the window is now. The recording films a region of one
// output; it must never show another application's pixels, so a picture is
// shown only while the window is still at that region and on screen.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/content.h"
#include "platform/sway/sway_tree.h"

namespace vesk {

// A region of an output in its logical coordinates (points, output-local).
struct OutputRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const OutputRegion&) const = default;
};

// An output as far as following a window goes.
struct OutputPlace {
  std::string name;
  Rect logical;  // global points
  int scale = 1;
  int transform = 0;
};

// The region to film for a window whose frame is now at `frame` (global
// points), keeping the filmed size: moved with the window and held inside the
// output, whose logical rectangle is `output`.
OutputRegion followedRegion(const OutputRegion& filmed, const Rect& frame, const Rect& output);

struct WindowFollow {
  enum class Action {
    show,  // the picture is the window's
    hide,  // the window is not on screen: drop the picture, keep the last one
    move,  // the window is elsewhere: drop the picture, film `region` of `output`
    end,   // the window cannot be filmed any more: `reason`
  };
  Action action = Action::show;
  OutputRegion region;
  std::string output;
  std::string reason;
};

// Decides for a picture of `filmed` on the output `current`, given the
// window's place now and every output. A window moved to another output is
// followed there when that output has the same scale and turn (the pictures
// keep their size); otherwise, or when closed, the recording ends.
WindowFollow followWindow(const SwayWindowPlace& place, const OutputRegion& filmed,
                          const OutputPlace& current, const std::vector<OutputPlace>& outputs);

}  // namespace vesk

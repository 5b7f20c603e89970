#pragma once
// The streams a screen-cast portal session starts, and which output each
// shows: the person may pick another monitor in the dialog than the one asked
// for, and a recording must film what it was asked to or nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/wayland_connection.h"

namespace vesk {

// The source types of a monitor and a window, in what SelectSources offers and
// a stream is.
inline constexpr std::uint32_t kPortalMonitorSource = 1;
inline constexpr std::uint32_t kPortalWindowSource = 2;

struct PortalStream {
  std::uint32_t node = 0;        // the PipeWire node
  std::uint32_t sourceType = 0;  // 1 a monitor, 2 a window, 4 a virtual monitor
  struct Pair {
    std::int32_t a = 0;
    std::int32_t b = 0;
    bool operator==(const Pair&) const = default;
  };
  std::optional<Pair> position;  // in the global layout, when the portal says
  std::optional<Pair> size;      // width and height, when the portal says
};

// Whether the stream shows this output: a monitor stream at the output's
// position (when the portal gives one) whose size is the output's in points
// or in pixels (after its turn).
bool streamShowsOutput(const PortalStream& stream, const WaylandOutput& output);

// The one output the stream shows; null when none is, or when more than one
// could be (a stream without a position whose size several outputs share).
const WaylandOutput* outputShownBy(const PortalStream& stream,
                                   const std::vector<WaylandOutput>& outputs);

// "a 1280×800 stream at 0,0", for messages.
std::string describeStream(const PortalStream& stream);
// "Meta-0 (640×360 at 0,0)", for messages.
std::string describeOutput(const WaylandOutput& output);

}  // namespace vesk

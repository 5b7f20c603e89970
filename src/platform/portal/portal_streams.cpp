/*
 * Matches a stream to the outputs it could be showing, and words both for messages.
 * streamShowsOutput() judges one pair; outputShownBy() runs it over the list and accepts a single
 * match only.
 */
#include "platform/portal/portal_streams.h"

#include "capture/picture_orientation.h"

namespace vesk {
namespace {

std::string pair(const PortalStream::Pair& p, const char* between) {
  return std::to_string(p.a) + between + std::to_string(p.b);
}

}  // namespace

bool streamShowsOutput(const PortalStream& stream, const WaylandOutput& output) {
  if (stream.sourceType != kPortalMonitorSource) return false;
  // A missing position rules nothing out; the size then has to decide.
  if (stream.position && *stream.position != PortalStream::Pair{output.x, output.y}) return false;
  if (!stream.size) return true;
  const bool swapped = swapsSides(static_cast<OutputTransform>(output.transform));
  const PortalStream::Pair points{output.width, output.height};
  // The mode is given before the turn, so its sides are exchanged when the transform swaps them:
  // for a 2560×1600 mode shown as 800×1280 points, streams of 800×1280 and 1600×2560 match, but
  // 2560×1600 does not.
  const PortalStream::Pair pixels = swapped
                                        ? PortalStream::Pair{output.modeHeight, output.modeWidth}
                                        : PortalStream::Pair{output.modeWidth, output.modeHeight};
  return *stream.size == points || *stream.size == pixels;
}

const WaylandOutput* outputShownBy(const PortalStream& stream,
                                   const std::vector<WaylandOutput>& outputs) {
  const WaylandOutput* shown = nullptr;
  for (const WaylandOutput& output : outputs) {
    if (!streamShowsOutput(stream, output)) continue;
    // A second match makes the answer a guess, as with two equal monitors and no position, so none
    // is given.
    if (shown) return nullptr;
    shown = &output;
  }
  return shown;
}

std::string describeStream(const PortalStream& stream) {
  std::string text = stream.sourceType == kPortalMonitorSource  ? "a monitor stream"
                     : stream.sourceType == kPortalWindowSource ? "a window stream"
                                                                : "a virtual monitor stream";
  if (stream.size) text += " of " + pair(*stream.size, "×");
  if (stream.position) text += " at " + pair(*stream.position, ",");
  return text;
}

std::string describeOutput(const WaylandOutput& output) {
  return output.name + " (" + std::to_string(output.width) + "×" + std::to_string(output.height) +
         " at " + std::to_string(output.x) + "," + std::to_string(output.y) + ")";
}

}  // namespace vesk

#pragma once
// A screen cast that a desktop service runs for us and films into a PipeWire
// node: mutter's own screen cast, or the portal's. What differs between them
// is how the node is obtained and where PipeWire is reached; the capture of
// the node is the same (screen_cast_capture.h).

#include <chrono>
#include <cstdint>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vesk {

class ScreenCastSession {
 public:
  virtual ~ScreenCastSession() = default;

  // The PipeWire node that carries the pictures.
  virtual std::uint32_t nodeID() const = 0;
  // A connection to the PipeWire daemon that shows the node, when the service
  // hands one out (the portal's OpenPipeWireRemote); invalid for the daemon's
  // default remote. Taken once per capture.
  virtual UniqueFd takePipeWireRemote() { return UniqueFd(); }

  // For poll(): the session's descriptor (its bus connection), the events it
  // waits for and the latest time to call process() again (max() when none).
  virtual int fd() const = 0;
  virtual short events() const = 0;
  virtual std::chrono::steady_clock::time_point deadline() const = 0;
  // Handles what arrived; the error says the session ended by itself.
  virtual Status process() = 0;
};

}  // namespace vesk

#pragma once
// A consumer of one PipeWire video stream, such as the node a screen cast
// names: it asks for BGRx (or BGRA) pictures in shared memory, at most a
// given number a second, with the header, cursor and crop metadata, and hands
// each buffer's picture and cursor reading to its handlers while the buffer is
// held. The loop is its own and runs on the thread that calls dispatch(): the
// stream is made, used and destroyed on that one thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/pipewire/stream_buffer.h"

namespace vesk {

// A picture inside a buffer of the stream, valid during the handler's call.
struct StreamPicture {
  const std::uint8_t* bytes = nullptr;  // the whole buffer's first row
  int stride = 0;
  PixelRect area;  // the part to take
};

struct StreamHandlers {
  std::function<void(const StreamPicture&)> picture;
  std::function<void(const CursorReading&)> cursor;
};

class PipeWireStream {
 public:
  // Connects to the PipeWire daemon, on `remote` when it is valid (a
  // connection a screen-cast service opened for us) else on the default
  // remote of XDG_RUNTIME_DIR, and to the node. Fails when the daemon cannot
  // be reached or does not show the node.
  static Result<std::unique_ptr<PipeWireStream>> connect(std::uint32_t nodeID, int maxFps,
                                                         StreamHandlers handlers,
                                                         UniqueFd remote = UniqueFd());
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Pauses the stream and resumes it: a producer that starts its stream anew
  // paints a new picture. Only once it streams; not a loss of the link.
  void reactivate();

  // For poll(): readable when dispatch() has work.
  int fd() const;
  // Handles what arrived, calling the handlers; the error says the stream
  // failed or the daemon went away.
  Status dispatch();

 private:
  struct Impl;
  explicit PipeWireStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk

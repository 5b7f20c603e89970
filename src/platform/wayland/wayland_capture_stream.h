#pragma once
// Capture streams on wlroots compositors (wlr-screencopy). Each running
// stream has its own connection and a capture thread that asks for one
// picture per minimum frame interval at most, on absolute deadlines of the
// host clock. After the first picture the compositor copies only once
// something on the output changed, so a still screen delivers nothing and
// the recorder repeats the last picture into the slots between. A display
// is filmed whole; a window capture (a filter that names a window) films the
// window's region of the composited output, whatever lies on top of it, and
// moves the region with the window (looked up in sway's tree after each
// picture). Pictures are shared-memory buffers of a pool of queueDepth lent
// without a copy, or, when the output is turned or the copied size is not the
// picture size, turned upright or scaled into pictures of a pool. The pointer is never in the picture.
//
// Filters that leave applications out, or show only some without naming a
// window, fail to start: the compositor gives only the composited screen.

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "platform/capture_stream.h"

namespace vesk {

class WaylandCaptureSession;

class WaylandCaptureService final : public CaptureService {
 public:
  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override;
};

class WaylandCaptureStream final : public CaptureStream {
 public:
  WaylandCaptureStream(ContentFilter filter, StreamConfiguration configuration,
                       StreamDelegate& delegate);
  // Stops a running capture; pictures still held elsewhere stay valid.
  ~WaylandCaptureStream() override;
  WaylandCaptureStream(const WaylandCaptureStream&) = delete;
  WaylandCaptureStream& operator=(const WaylandCaptureStream&) = delete;

  Status addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override;
  // Fails, with nothing left running, when the session cannot open (see
  // WaylandCaptureSession::open) or the first picture does not come.
  Status startCapture() override;
  // May also be called from the delegate's callback.
  Status stopCapture() override;

 private:
  using Outputs = std::vector<std::pair<StreamOutput*, SerialQueue*>>;

  void run(WaylandCaptureSession& session, const Outputs& outputs, std::promise<Status>& started);
  bool stopRequested();
  void endByItself(const Error& error);
  bool onCaptureThread() const;

  const ContentFilter filter_;
  const StreamConfiguration configuration_;
  StreamDelegate& delegate_;
  Outputs outputs_;
  UniqueFd wake_;  // an eventfd: readable once a stop was requested

  std::mutex control_;  // one start or stop at a time
  std::unique_ptr<WaylandCaptureSession> session_;
  std::thread thread_;

  std::mutex mutex_;  // the capture thread's exchanges with the callers
  bool stopRequested_ = false;
  std::optional<Error> endedWith_;
};

}  // namespace vesk

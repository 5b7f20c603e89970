#pragma once
// Capture streams on X11. Each running stream has its own connection to the
// display in DISPLAY and a capture thread that grabs the filmed area on
// absolute deadlines of the host clock, one grab per minimum frame interval
// at most. A grab is a complete picture when X DAMAGE reported a change in
// the area since the previous picture (the first always is), else an idle
// buffer without a picture, and no grab is made for it. Pictures are MIT-SHM
// segments of a pool of queueDepth (plain GetImage replies without MIT-SHM),
// handed on without a copy, or, when the area's size is not the picture
// size, scaled into pictures of a pool of the same depth. While every
// picture of the pool is held, grabs are skipped. The pointer is never in
// the picture.
//
// A filter that includes applications, or excludes at least one, films
// windows one by one through X Composite: the included applications' windows
// on black, or every window but the excluded applications' over black (a
// desktop-type window is a window like any other). Only windows of the
// screen's depth can be painted. Such a filter fails to start without the
// Composite extension.

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture_stream.h"

namespace vesk {

class X11CaptureSession;

class X11CaptureService final : public CaptureService {
 public:
  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override;
};

class X11CaptureStream final : public CaptureStream {
 public:
  X11CaptureStream(ContentFilter filter, StreamConfiguration configuration,
                   StreamDelegate& delegate);
  // Stops a running capture and lets go of its connection and memory;
  // pictures still held elsewhere stay valid.
  ~X11CaptureStream() override;
  X11CaptureStream(const X11CaptureStream&) = delete;
  X11CaptureStream& operator=(const X11CaptureStream&) = delete;

  // Outputs added while capturing take effect at the next start.
  Status addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override;
  // Fails, with nothing left running, when the display cannot be opened, the
  // area or the configuration cannot be captured, or the first grab fails.
  Status startCapture() override;
  // May also be called from the delegate's callback; the capture thread then
  // ends once the callback returns. A capture thread held up by the X server
  // (one that stopped answering) gets a short grace, then its connection is
  // cut, so a stop never waits on the server.
  Status stopCapture() override;

 private:
  using Outputs = std::vector<std::pair<StreamOutput*, SerialQueue*>>;

  // The capture thread: grabs until asked to stop or the session fails.
  void run(X11CaptureSession& session, const Outputs& outputs, std::promise<Status>& started);
  // The grabbing itself; the error that ended it once it had started, else
  // nothing (stopped, or the first grab failed and `started` says so).
  Status capture(X11CaptureSession& session, const Outputs& outputs, std::promise<Status>& started);
  // Sleeps until deadline; false when a stop was requested.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);
  void endByItself(const Error& error);
  void markEnded();
  bool onCaptureThread() const;

  const ContentFilter filter_;
  const StreamConfiguration configuration_;
  StreamDelegate& delegate_;
  Outputs outputs_;

  std::mutex control_;  // one start or stop at a time
  std::unique_ptr<X11CaptureSession> session_;
  std::thread thread_;

  std::mutex mutex_;  // the capture thread's exchanges with the callers
  std::condition_variable wake_;
  bool stopRequested_ = false;
  bool ended_ = false;              // the capture thread is done with the session
  std::optional<Error> endedWith_;  // how the capture ended by itself
};

}  // namespace vesk

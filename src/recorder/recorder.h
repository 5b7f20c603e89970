#pragma once
// The one object of a recording: the video writer, the two serial queues and
// the state of frame pacing and input tracking.
//
// Where state lives once the recorder runs:
// - constant fields: set by the constructor, read from any context;
// - the owning task (the record command): constructs the recorder, sets
//   onStreamError and onWriterError, starts and finishes it; it alone calls
//   startWriting and the writer's finishing calls, and only after its last
//   block on frameQueue;
// - frameQueue: frame delivery, pacing and every append to the writer; it
//   alone touches the pacing, lastBuffer, dropped, stopped and writerFailed;
// - pollQueue: the input-polling timer and the input-tracking state;
// - a thread of the capture: the stream-error callback, which reads only
//   onStreamError.
// No locks: each piece of mutable state belongs to exactly one of these.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "activity/journal.h"
#include "activity/journal_file.h"
#include "activity/polling_state.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/geometry.h"
#include "base/repeating_timer.h"
#include "base/serial_queue.h"
#include "platform/capture_stream.h"
#include "platform/input_state.h"
#include "platform/picture.h"
#include "platform/video_writer.h"
#include "protocol/output.h"
#include "recorder/frame_pacing.h"

namespace vesk {

// What the recorder does besides writing video, replaceable in tests.
struct RecorderHooks {
  // Writes the "started" event.
  std::function<void(const Event&)> emitEvent = emit;
};

// The machine a recorder films and polls; used from start on.
struct RecorderServices {
  CaptureService* capture = nullptr;
  // Opens the input state polling reads; counting starts when it opens.
  std::function<Result<std::unique_ptr<InputState>>()> openInput;
  std::shared_ptr<const Clock> clock = std::make_shared<HostClock>();
};

// Why a recording could not be saved; the record command names it on the wire.
struct RecordingFailure {
  enum class Kind {
    noFrames,  // the capture delivered no picture: there is nothing to save
    notSaved,  // the video or the event log could not be written
  };
  Kind kind = Kind::notSaved;
  std::string message;

  bool operator==(const RecordingFailure&) const = default;
};

// The summary of a finished recording (the "done" event), or why it could not be saved.
using FinishResult = Result<Event, RecordingFailure>;

class Recorder final : public PictureSink {
 public:
  // Prepares a recording into outDir/"recording.mp4": creates outDir with its
  // parents, removes an old journal and video file, creates the journal (the
  // first new file there) and configures the writer. Nothing is
  // captured or written yet. Fails with the file system's error, the writer's
  // error, or when the encoder refuses the settings.
  static Result<std::unique_ptr<Recorder>> create(int64_t fps, std::filesystem::path outDir,
                                                  Point origin, Size sizePts, int64_t pxW,
                                                  int64_t pxH, nlohmann::json captureInfo,
                                                  VideoWriterFactory& writers,
                                                  RecorderHooks hooks = {},
                                                  RecorderServices services = {});

  // Stops the stream and the timer before the queues they feed go away.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts the recording: the writer writes, the capture stream delivers on
  // frameQueue, input polling runs. Returns once the capture runs and the
  // writer writes, or with the error of the step that failed: a writer that
  // cannot start stops the capture and the polling again; nothing else is
  // undone. Call it once.
  Status start(const ContentFilter& filter, const std::optional<Rect>& sourceRect);

  // Ends the recording: stops polling and capture, fills the video up to the
  // stop time with the last picture, completes "recording.mp4" and writes
  // "events.json". Returns the summary, or why the recording could not be
  // saved. Called by the owning task; a later call returns the same outcome.
  FinishResult finish();

  // Frame intake, on frameQueue: places each picture into its constant-rate
  // slot, fills the slots in between with the previous picture and emits
  // "started" with the first one.
  void receive(const ScreenUpdate& update) override;

  // From the capture's own thread when the stream dies: forwards to onStreamError.
  void captureEnded(const Error& error) override;

  // Offers one slot to the writer, on frameQueue. Waits up to a second for
  // the writer to be ready while it is writing; a slot it does not take is
  // counted in `dropped` and never retried.
  void append(const PictureRef& buffer, int64_t index);
  // Appends a repeat of the newest picture into slot `index`.
  void appendRepeat(int64_t index);
  // Counts a slot the writer did not take, and writes the journal's counts.
  void countAppend(bool taken, int64_t index);

  // On frameQueue: every later delivery is ignored. Finishing does this first.
  void stopFrameIntake();

  struct FrameCounts {
    int64_t frames = 0;        // slots offered to the writer: the video's frames
    int64_t sourceFrames = 0;  // complete pictures received
    int64_t dropped = 0;       // slots the writer did not take
  };
  // On frameQueue: the counts so far.
  FrameCounts frameCounts() const;

  // Constant fields.
  const int64_t fps;  // frames per second, and the time scale of every slot time
  const std::filesystem::path outDir;
  const Point origin;  // top-left corner of the filmed area, global points
  const Size sizePts;  // size of the filmed area in points
  const int64_t pxW;   // video size in pixels
  const int64_t pxH;
  const nlohmann::json captureInfo;  // description of the target, for the event log
  // The writer of "recording.mp4" with its one video input. Appends only on
  // frameQueue; startWriting and the finishing calls only on the owning task.
  const std::unique_ptr<VideoWriter> writer;

  // Set by the owning task before start, then only read (from the capture's thread).
  std::function<void(const Error&)> onStreamError;
  // Set by the owning task before start, then only read: called once, on
  // frameQueue, when the writer failed while recording (a full disk, say), so
  // the recording ends at once instead of at the next stop request. It must
  // not block frameQueue.
  std::function<void(const Error&)> onWriterError;

  // Input tracking, on pollQueue only once the timer runs: samples, clicks,
  // openClick, keyTimes, scrollTimes, lastKeyCount, lastScrollCount, wasDown.
  PollingState polling;

  // The owning task's: the capture stream once made, and
  // the polling timer once polling started.
  std::unique_ptr<CaptureStream> stream;
  std::unique_ptr<RepeatingTimer> timer;

 private:
  Recorder(int64_t fps, std::filesystem::path outDir, Point origin, Size sizePts, int64_t pxW,
           int64_t pxH, nlohmann::json captureInfo, std::unique_ptr<VideoWriter> writer,
           std::shared_ptr<JournalFile> journal, RecorderHooks hooks, RecorderServices services);

  // Reads the input counters' baseline and starts the 4 ms timer on pollQueue.
  void startPolling();
  // One polling tick, on pollQueue.
  void poll();
  FinishResult finishOnce();
  // Appends the slots of a plan: repeats of the newest picture, then the new one.
  void appendSlots(const SlotPlan& plan, const PictureRef& picture);
  FinishResult writeEventLog(double firstFrame, int64_t frameCount, PollingState copy);
  // The journal of the recording so far, on disk with each fragment of the video.
  void startJournal();

  // Frame intake, on frameQueue only.
  FramePacing pacing_;
  // The newest complete picture while the writer has not taken it (refused,
  // or too late for a slot of its own); once taken, the writer repeats it into
  // gaps by itself and the capture has its memory back.
  PictureRef untaken_;
  int64_t dropped_ = 0;        // slots the writer did not take
  bool stopped_ = false;       // set when finishing begins: later deliveries are ignored
  bool writerFailed_ = false;  // onWriterError was called

  const RecorderHooks hooks_;
  const RecorderServices services_;
  std::unique_ptr<InputState> input_;  // opened by start, read on pollQueue
  nlohmann::json loggedCapture_;  // captureInfo with the input seen, for the journal and the log

  // Shared with the writer's thread, which syncs it with each fragment.
  const std::shared_ptr<JournalFile> journal_;
  PollingJournalCursor journalCursor_;  // on pollQueue: what the journal has of polling

  std::optional<FinishResult> finished_;  // the owning task's

 public:
  // Declared last so that they are destroyed first: their threads finish their
  // work while every field it touches still exists.
  SerialQueue frameQueue;  // thread "vesk.frames"
  SerialQueue pollQueue;   // thread "vesk.input"
};

// The name of the video file in the output directory.
inline constexpr const char* kRecordingFileName = "recording.mp4";

}  // namespace vesk

#include "recorder/recorder.h"

#include <cmath>
#include <future>
#include <utility>

#include "activity/event_log.h"
#include "base/file_system.h"
#include "base/os_version.h"
#include "recorder/video_settings.h"

namespace vesk {
namespace {

// How long a slot waits for room in the writer's queue before it is dropped:
// long enough for x264's slow first frames, short enough that a stuck writer
// shows up as dropped slots instead of a growing backlog.
constexpr std::chrono::milliseconds kReadinessTimeout{1000};
// Input is polled 250 times a second.
constexpr std::chrono::milliseconds kPollInterval{4};
// Pictures the capture may have out at once: the one the writer is converting
// into its own frame, those waiting on frameQueue, the one being grabbed and
// a picture too late for a slot of its own, kept for the next gap. The
// capture allows fewer when pictures are large (picturesOutAtOnce).
constexpr int kCaptureQueueDepth = 6;

}  // namespace

Result<std::unique_ptr<Recorder>> Recorder::create(int64_t fps, std::filesystem::path outDir,
                                                   Point origin, Size sizePts, int64_t pxW,
                                                   int64_t pxH, nlohmann::json captureInfo,
                                                   VideoWriterFactory& writers, RecorderHooks hooks,
                                                   RecorderServices services) {
  if (auto failure = createDirectories(outDir)) return *failure;
  // The journal is the first file made here, so a directory that takes no
  // new files (a read-only file system, say) fails the preparation, before
  // anything is filmed. A leftover is removed, a planted link refused.
  const auto journalPath = outDir / kJournalFileName;
  (void)removeItem(journalPath);
  auto journal = JournalFile::create(journalPath);
  if (!journal.ok()) return journal.error();

  const auto file = outDir / kRecordingFileName;
  // A missing file is the usual case; any other leftover surfaces when the
  // writer refuses to replace it.
  (void)removeItem(file);

  auto writer = writers.create(file);
  if (!writer.ok()) return writer.error();

  const auto settings = recordingVideoSettings(fps, pxW, pxH);
  if (!writer.value()->configure(settings)) {
    return Error{"The video encoder refused these settings."};
  }

  return std::unique_ptr<Recorder>(new Recorder(fps, std::move(outDir), origin, sizePts, pxW, pxH,
                                                std::move(captureInfo), std::move(writer).value(),
                                                std::move(journal).value(), std::move(hooks),
                                                std::move(services)));
}

Recorder::Recorder(int64_t fps, std::filesystem::path outDir, Point origin, Size sizePts,
                   int64_t pxW, int64_t pxH, nlohmann::json captureInfo,
                   std::unique_ptr<VideoWriter> writer, std::shared_ptr<JournalFile> journal,
                   RecorderHooks hooks, RecorderServices services)
    : fps(fps),
      outDir(std::move(outDir)),
      origin(origin),
      sizePts(sizePts),
      pxW(pxW),
      pxH(pxH),
      captureInfo(std::move(captureInfo)),
      writer(std::move(writer)),
      pacing_(fps),
      hooks_(std::move(hooks)),
      services_(std::move(services)),
      journal_(std::move(journal)),
      frameQueue("vesk.frames", QueueLatency::prompt),
      pollQueue("vesk.input", QueueLatency::prompt) {}

Recorder::~Recorder() {
  // No polling tick runs once the timer is gone: the state it reads goes next.
  timer.reset();
  if (stream) (void)stream->stop();
  stream.reset();
}

Status Recorder::start(const ContentFilter& filter, const std::optional<Rect>& sourceRect) {
  StreamConfiguration configuration;
  configuration.width = pxW;
  configuration.height = pxH;
  configuration.fps = static_cast<int>(fps);
  configuration.queueDepth = kCaptureQueueDepth;
  if (sourceRect) configuration.sourceRect = *sourceRect;

  // Before the journal, whose header says which input the recording sees.
  auto opened = services_.openInput();
  if (!opened.ok()) return opened.error();
  input_ = std::move(opened).value();
  loggedCapture_ = captureInfo;
  loggedCapture_["observedInput"] = observedInputJson(input_->observed());

  startJournal();
  stream = services_.capture->makeStream(filter, configuration);
  startPolling();
  // The capture starts while the encoder is still opening (configure began
  // that): both take tens of ms. The first pictures wait for the writer.
  if (Status failed = stream->start(*this, frameQueue)) return failed;
  if (!writer->startWriting()) {
    timer.reset();
    (void)stream->stop();
    if (auto error = writer->error()) return *error;
    return Error{"Could not start writing the video."};
  }
  return std::nullopt;
}

void Recorder::startPolling() {
  polling.readBaseline(*input_);
  timer = std::make_unique<RepeatingTimer>(pollQueue, kPollInterval, [this] { poll(); });
}

void Recorder::startJournal() {
  const OsVersion os = osVersion();
  journal_->append(journalHeaderLine(
      JournalHeader{fps, sizePts.width, sizePts.height, pxW, pxH, loggedCapture_,
                    os.name + " " + std::to_string(os.major) + "." + std::to_string(os.minor)}));
  (void)journal_->sync();
  // A journal that cannot be written never stops the video.
  writer->setFragmentListener([journal = journal_](int64_t) { (void)journal->sync(); });
}

void Recorder::poll() {
  polling.poll(*input_, *services_.clock, origin);
  journal_->append(journalCursor_.linesSince(polling));
}

FinishResult Recorder::finish() {
  if (!finished_) finished_ = finishOnce();
  return *finished_;
}

FinishResult Recorder::finishOnce() {
  timer.reset();  // a tick in flight ends first
  // A stream that already failed reports it again here; finishing goes on.
  if (stream) (void)stream->stop();
  const double stopTime = services_.clock->now();

  std::optional<double> firstFrame;
  int64_t frameCount = 0;
  frameQueue.sync([&] {
    stopFrameIntake();
    firstFrame = pacing_.t0();
    appendSlots(pacing_.stop(stopTime), nullptr);
    frameCount = pacing_.nextIndex();
  });

  if (!firstFrame || frameCount <= 0) {
    writer->cancelWriting();
    (void)journal_->remove();  // nothing to recover
    return RecordingFailure{
        RecordingFailure::Kind::noFrames,
        "The screen did not deliver any picture. Check the Screen Recording permission."};
  }

  writer->markAsFinished();
  std::promise<void> written;
  writer->finishWriting([&written] { written.set_value(); });
  written.get_future().wait();
  if (writer->status() != VideoWriterStatus::completed) {
    std::string message = "The video could not be saved. ";
    if (auto error = writer->error()) message += error->message;
    return RecordingFailure{RecordingFailure::Kind::notSaved, message};
  }

  PollingState copy;
  pollQueue.sync([&] { copy = polling; });
  return writeEventLog(*firstFrame, frameCount, std::move(copy));
}

FinishResult Recorder::writeEventLog(double firstFrame, int64_t frameCount, PollingState copy) {
  EventLogInput in;
  in.t0 = firstFrame;
  in.frameCount = frameCount;
  in.fps = fps;
  in.outDir = absoluteDirectory(outDir);
  in.widthPts = sizePts.width;
  in.heightPts = sizePts.height;
  in.pxW = pxW;
  in.pxH = pxH;
  in.captureInfo = loggedCapture_;
  in.sourceFrames = pacing_.sourceFrames();  // final: capture has stopped and intake too
  in.dropped = dropped_;
  in.samples = std::move(copy.samples);
  in.clicks = std::move(copy.clicks);
  in.keyTimes = std::move(copy.keyTimes);
  in.scrollTimes = std::move(copy.scrollTimes);
  in.recordedAt = iso8601Now();
  const OsVersion os = osVersion();
  in.os = os.name + " " + std::to_string(os.major) + "." + std::to_string(os.minor);

  EventLog log = buildEventLog(in);
  if (auto failure = writeEventLogFile(outDir, log.log)) {
    return RecordingFailure{RecordingFailure::Kind::notSaved,
                            "The event log could not be saved. " + failure->message};
  }
  (void)journal_->remove();  // the log it stood for is saved
  return log.summary;
}

void Recorder::receive(const ScreenUpdate& update) {
  if (stopped_) return;
  const PictureRef& picture = update.picture;
  const SlotPlan plan = pacing_.deliver(update.time, picture != nullptr);
  if (plan.first) journal_->append(journalT0Line(*pacing_.t0()));
  appendSlots(plan, picture);
  if (plan.newest && !plan.pictureSlot) untaken_ = picture;
  if (plan.first) {
    hooks_.emitEvent({{"event", "started"}, {"width", pxW}, {"height", pxH}, {"fps", fps}});
  }
}

void Recorder::appendSlots(const SlotPlan& plan, const PictureRef& picture) {
  for (int64_t slot = plan.repeatFrom; slot < plan.repeatUntil; ++slot) appendRepeat(slot);
  if (plan.pictureSlot) append(picture, *plan.pictureSlot);
}

void Recorder::appendRepeat(int64_t index) {
  if (untaken_) return append(PictureRef(untaken_), index);
  countAppend(writer->waitForRoom(kReadinessTimeout) && writer->appendRepeat(index), index);
}

void Recorder::stopFrameIntake() { stopped_ = true; }

Recorder::FrameCounts Recorder::frameCounts() const {
  return FrameCounts{pacing_.nextIndex(), pacing_.sourceFrames(), dropped_};
}

void Recorder::captureEnded(const Error& error) {
  if (onStreamError) onStreamError(error);
}

void Recorder::append(const PictureRef& buffer, int64_t index) {
  const bool taken = writer->waitForRoom(kReadinessTimeout) && writer->append(buffer, index);
  // A picture the writer did not take stays the newest, for the slots after it.
  untaken_ = taken ? PictureRef() : buffer;
  countAppend(taken, index);
}

void Recorder::countAppend(bool taken, int64_t index) {
  if (!taken) {
    // A refused slot is lost, never retried: pacing goes on with the next one.
    ++dropped_;
    if (!writerFailed_ && writer->status() == VideoWriterStatus::failed) {
      writerFailed_ = true;
      if (onWriterError) onWriterError(writer->error().value_or(Error{"The video writer failed."}));
    }
  }
  // The counts once a second of video, for a journal that must stand in for the summary.
  if (index % fps == 0) {
    journal_->append(
        journalFramesLine(FrameMark{index + 1, pacing_.sourceFrames(), dropped_, iso8601Now()}));
  }
}

}  // namespace vesk

#include "record/record_command.h"

#include "protocol/output.h"
#include "protocol/stop_requests.h"
#include "record/record_target.h"
#include "recorder/recorder.h"

namespace vesk {
namespace {

const char* codeOf(RecordingFailure::Kind kind) {
  switch (kind) {
    case RecordingFailure::Kind::noFrames:
      return "no-frames";
    case RecordingFailure::Kind::notSaved:
      return "write";
  }
  return "write";
}

}  // namespace

void recordCommand(const Args& args, RecordPlatform& platform) {
  auto target = recordTarget(args, platform.content);
  if (!target) fail(target.error().code, target.error().message);

  RecorderServices services;
  services.capture = &platform.capture;
  services.openInput = platform.openInput;
  auto made =
      Recorder::create(target->fps, target->outDir, target->origin, target->sizePts, target->pxW,
                       target->pxH, target->captureInfo, platform.writers, {}, std::move(services));
  if (!made) fail("write", "Could not prepare the recording. " + made.error().message);
  std::unique_ptr<Recorder> recorder = std::move(made).value();

  // From here on SIGINT and SIGTERM are stop requests; a request made while
  // the capture starts waits in the stream. The recording's own failures are
  // stop requests too, so this thread alone finishes and speaks.
  auto stops = stopRequests();
  recorder->onStreamError = [stops](const Error& error) {
    stops->yield({StopReason::Kind::captureEnded, error.message});
  };
  recorder->onWriterError = [stops](const Error& error) {
    // Finishing reports the writer's error.
    stops->yield({StopReason::Kind::writerFailed, error.message});
  };

  if (auto failure = recorder->start(target->filter, target->sourceRect)) {
    // A dialog cancelled or left unanswered is no access, not a failure to start.
    if (failure->accessRefused) {
      fail("permission", "Vesk needs the Screen Recording permission. " + failure->message);
    }
    fail("start", "The recording could not start. " + failure->message);
  }
  emit({{"event", "ready"}});
  const StopReason reason = stops->next();
  if (reason.kind == StopReason::Kind::captureEnded) {
    emit({{"event", "interrupted"}, {"message", reason.message}});
  }
  FinishResult result = recorder->finish();
  if (!result.ok()) fail(codeOf(result.error().kind), result.error().message);
  emit(result.value());
  exitProcess(0);
}

}  // namespace vesk

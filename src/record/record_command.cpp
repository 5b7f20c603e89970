#include "record/record_command.h"

#include <mutex>
#include <thread>

#include "protocol/output.h"
#include "protocol/stop_requests.h"
#include "record/record_target.h"
#include "recorder/recorder.h"

namespace vesk {
namespace {

// Finishes the recording and ends the process with its outcome. The main path
// and the interruption path may both get here; only the first to have an
// outcome speaks, so the caller sees exactly one "done" (or one error).
[[noreturn]] void finishAndExit(Recorder& recorder) {
  FinishResult result = recorder.finish();
  static auto* ending = new std::mutex;  // never unlocked: the process ends inside
  ending->lock();
  if (!result.ok()) fail(result.error().code, result.error().message);
  emit(result.value());
  exitProcess(0);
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
  std::shared_ptr<Recorder> recorder = std::move(made).value();

  // From here on SIGINT and SIGTERM are stop requests; a request made while
  // the capture starts waits in the stream.
  auto stops = stopRequests();

  recorder->onStreamError = [recorder](const Error& error) {
    emit({{"event", "interrupted"}, {"message", error.message}});
    // Never block the capture's thread: finish on a thread of its own.
    std::thread([recorder] { finishAndExit(*recorder); }).detach();
  };

  recorder->onWriterError = [recorder](const Error&) {
    // Finishing reports the writer's error; frameQueue must not wait for it.
    std::thread([recorder] { finishAndExit(*recorder); }).detach();
  };

  if (auto failure = recorder->start(target->filter, target->sourceRect)) {
    fail("start", "The recording could not start. " + failure->message);
  }
  emit({{"event", "ready"}});
  stops->next();
  finishAndExit(*recorder);
}

}  // namespace vesk

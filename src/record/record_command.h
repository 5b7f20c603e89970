#pragma once
// The record command: from "ready" to "done". It never returns: the process
// ends with status 0 after the summary, or with 1 after an error event.

#include <functional>
#include <memory>

#include "platform/capture_stream.h"
#include "platform/content.h"
#include "platform/input_state.h"
#include "platform/video_writer.h"
#include "protocol/args.h"

namespace vesk {

// The machine the command films.
struct RecordPlatform {
  ContentSource& content;
  VideoWriterFactory& writers;
  CaptureService& capture;
  std::function<Result<std::unique_ptr<InputState>>()> openInput;
};

[[noreturn]] void recordCommand(const Args& args, RecordPlatform& platform);

}  // namespace vesk

#include "app/vesk_capture.h"

#include <csignal>

#include "app/permission_command.h"
#include "inventory/list_command.h"
#include "platform/mp4/av_video_writer.h"
#include "platform/mp4/mp4_repair.h"
#include "platform/x11/x11_capture_stream.h"
#include "platform/x11/x11_content_source.h"
#include "platform/x11/x11_input_state.h"
#include "platform/x11/x11_screen_access.h"
#include "protocol/args.h"
#include "protocol/output.h"
#include "record/record_command.h"
#include "recovery/recover_command.h"

namespace vesk {

void VeskCapture::main(const std::vector<std::string>& words) {
  // A reader that stops reading must not end a recording before its files
  // are saved: writes to a closed pipe fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  if (words.empty()) fail("usage", "vesk-capture permission | list | record");
  const std::string& command = words.front();
  Args args(std::vector<std::string>(words.begin() + 1, words.end()));

  if (command == "permission") {
    X11ScreenAccess access;
    emit(permissionCommand(args, access));
    exitProcess(0);
  }
  if (command == "list") {
    X11ContentSource source;
    auto event = listCommand(args, source);
    if (!event) fail(event.error().code, event.error().message);
    emit(*event);
    exitProcess(0);
  }
  if (command == "record") {
    X11ContentSource content;
    AvVideoWriterFactory writers;
    X11CaptureService capture;
    RecordPlatform platform{content, writers, capture, []() -> Result<std::unique_ptr<InputState>> {
                              auto input = X11InputState::open();
                              if (!input) return input.error();
                              return std::unique_ptr<InputState>(std::move(input).value());
                            }};
    recordCommand(args, platform);
  }
  if (command == "recover") {
    Mp4Repair repair;
    auto done = recoverCommand(args, repair);
    if (!done.ok()) fail(done.error().code, done.error().message);
    emit(done.value());
    exitProcess(0);
  }
  fail("usage", "Unknown command " + command);
}

}  // namespace vesk

/*
 * Dispatches the first word to one of four commands. Permission, list and recover hand back a
 * result, which is emitted as one event before exit status 0; failures go through fail, which ends
 * the process. The record command has to end the process itself: if it returned, control would
 * fall through to the unknown-command failure.
 */
#include "app/vesk_capture.h"

#include <csignal>

#include "app/backends.h"
#include "app/permission_command.h"
#include "inventory/list_command.h"
#include "platform/mp4/av_video_writer.h"
#include "platform/mp4/mp4_repair.h"
#include "protocol/args.h"
#include "protocol/output.h"
#include "record/record_command.h"
#include "recovery/recover_command.h"

namespace vesk {
namespace {

// Because fail does not return, value() is reached only with a backend present, which is moved
// out.
Backend backendOrFail() {
  auto backend = chooseBackend();
  if (!backend) fail("usage", backend.error().message);
  return std::move(backend).value();
}

}  // namespace

void VeskCapture::main(const std::vector<std::string>& words) {
  // A reader that stops reading must not end a recording before its files
  // are saved: writes to a closed pipe fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Ends the process here, so words.front() below has at least one element.
  if (words.empty()) fail("usage", "vesk-capture permission | list | record");
  const std::string& command = words.front();
  Args args(std::vector<std::string>(words.begin() + 1, words.end()));

  if (command == "permission") {
    Backend backend = backendOrFail();
    emit(permissionCommand(args, *backend.access));
    exitProcess(0);
  }
  if (command == "list") {
    Backend backend = backendOrFail();
    auto event = listCommand(args, *backend.content);
    if (!event) fail(event.error().code, event.error().message);
    emit(*event);
    exitProcess(0);
  }
  if (command == "record") {
    Backend backend = backendOrFail();
    AvVideoWriterFactory writers;
    RecordPlatform platform{*backend.content, writers, *backend.capture, backend.openInput};
    recordCommand(args, platform);
  }
  // Recovery chooses no backend, so it does not depend on the session.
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

#include "app/vesk_capture.h"

#include <csignal>

#include "app/backend_choice.h"
#include "app/permission_command.h"
#include "inventory/list_command.h"
#include "platform/gnome/gnome_capture_stream.h"
#include "platform/gnome/gnome_content_source.h"
#include "platform/gnome/gnome_input_state.h"
#include "platform/gnome/gnome_screen_access.h"
#include "platform/gnome/gnome_session.h"
#include "platform/mp4/av_video_writer.h"
#include "platform/mp4/mp4_repair.h"
#include "platform/wayland/wayland_capture_stream.h"
#include "platform/wayland/wayland_content_source.h"
#include "platform/wayland/wayland_input_state.h"
#include "platform/wayland/wayland_screen_access.h"
#include "platform/wayland/wayland_session.h"
#include "platform/x11/x11_capture_stream.h"
#include "platform/x11/x11_content_source.h"
#include "platform/x11/x11_input_state.h"
#include "platform/x11/x11_screen_access.h"
#include "protocol/args.h"
#include "protocol/output.h"
#include "record/record_command.h"
#include "recovery/recover_command.h"

namespace vesk {
namespace {

// The machine's backends, chosen once per process: in a Wayland session
// (WAYLAND_DISPLAY names a compositor that answers) GNOME's when mutter offers
// its screen cast on the session bus, else the wlroots one (what it can do is
// then asked of the compositor itself); X11 otherwise, as always.
struct Backend {
  std::unique_ptr<ScreenAccess> access;
  std::unique_ptr<ContentSource> content;
  std::unique_ptr<CaptureService> capture;
  std::function<Result<std::unique_ptr<InputState>>()> openInput;
};

Backend chooseBackend() {
  const BackendKind kind = chooseBackendKind(waylandDisplayReachable(), mutterScreenCastOnBus);
  if (kind == BackendKind::gnome) {
    // The pointer is what the recording's own stream shows of it.
    auto cursor = std::make_shared<StreamCursor>();
    return Backend{std::make_unique<GnomeScreenAccess>(), std::make_unique<GnomeContentSource>(),
                   std::make_unique<GnomeCaptureService>(cursor),
                   [cursor]() -> Result<std::unique_ptr<InputState>> {
                     return std::unique_ptr<InputState>(std::make_unique<GnomeInputState>(cursor));
                   }};
  }
  if (kind == BackendKind::wlroots) {
    return Backend{
        std::make_unique<WaylandScreenAccess>(), std::make_unique<WaylandContentSource>(),
        std::make_unique<WaylandCaptureService>(), []() -> Result<std::unique_ptr<InputState>> {
          return std::unique_ptr<InputState>(std::make_unique<WaylandInputState>());
        }};
  }
  return Backend{std::make_unique<X11ScreenAccess>(), std::make_unique<X11ContentSource>(),
                 std::make_unique<X11CaptureService>(),
                 []() -> Result<std::unique_ptr<InputState>> {
                   auto input = X11InputState::open();
                   if (!input) return input.error();
                   return std::unique_ptr<InputState>(std::move(input).value());
                 }};
}

}  // namespace

void VeskCapture::main(const std::vector<std::string>& words) {
  // A reader that stops reading must not end a recording before its files
  // are saved: writes to a closed pipe fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  if (words.empty()) fail("usage", "vesk-capture permission | list | record");
  const std::string& command = words.front();
  Args args(std::vector<std::string>(words.begin() + 1, words.end()));

  if (command == "permission") {
    Backend backend = chooseBackend();
    emit(permissionCommand(args, *backend.access));
    exitProcess(0);
  }
  if (command == "list") {
    Backend backend = chooseBackend();
    auto event = listCommand(args, *backend.content);
    if (!event) fail(event.error().code, event.error().message);
    emit(*event);
    exitProcess(0);
  }
  if (command == "record") {
    Backend backend = chooseBackend();
    AvVideoWriterFactory writers;
    RecordPlatform platform{*backend.content, writers, *backend.capture, backend.openInput};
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

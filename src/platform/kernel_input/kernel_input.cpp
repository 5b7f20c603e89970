/*
 * Counts buttons, keys and wheel on a background thread while a recording polls the totals. open()
 * tries the input service, then the device nodes, and otherwise returns an object without a thread
 * whose note says why. What can be seen is settled before the thread starts and stays as it is.
 * The thread feeds tally_ until its source fails or the destructor writes to stop_ and joins it.
 */
#include "platform/kernel_input/kernel_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <variant>
#include <vector>

#include "input/input_wire.h"
#include "platform/evdev/input_devices.h"
#include "platform/kernel_input/service_connection.h"

namespace vesk {
namespace {

constexpr const char* kServiceSocket = "/run/vesk-capture/input.sock";
// The service answers after one question to logind; it may have to start first.
constexpr auto kServicePatience = std::chrono::milliseconds(3000);

std::filesystem::path fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset.
  return value && *value ? value : fallback;
}

}  // namespace

KernelInputPlaces kernelInputPlaces() {
  return {fromEnvironment("VESK_INPUT_SOCKET", kServiceSocket),
          fromEnvironment("VESK_INPUT_DEVICES", "/dev/input")};
}

std::unique_ptr<KernelInput> KernelInput::open(const KernelInputPlaces& places) {
  std::unique_ptr<KernelInput> input(new KernelInput());
  // Created before either thread starts, since both read loops poll it.
  input->stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ServiceAnswer answer = connectToInputService(places.socket, kServicePatience);
  if (auto* admitted = std::get_if<ServiceAdmitted>(&answer)) {
    input->buttons_ = input->keys_ = input->wheel_ = true;
    // The thread keeps a plain pointer to the object. That holds because the object stays at its
    // heap address and its destructor joins the thread before any member is destroyed.
    input->reader_ = std::thread([raw = input.get(), fd = std::move(admitted->fd),
                                  unread = std::move(admitted->unread)]() mutable {
      raw->readService(fd.get(), std::move(unread));
    });
    return input;
  }
  if (auto* refused = std::get_if<ServiceRefused>(&answer))
    input->note_ = "The input service refused: " + refused->reason;

  // A user who may read the devices needs no service to be asked.
  auto devices = InputDevices::open(places.devices);
  // Devices that cannot be opened or offer nothing to count fall through, and a refusal noted
  // above is kept as the reason.
  if (devices.ok() && devices->observed().counted()) {
    const DeviceCapabilities caps = devices->observed();
    input->buttons_ = caps.buttons;
    input->keys_ = caps.keyboard;
    input->wheel_ = caps.wheel;
    // The service's refusal no longer matters once the devices can be read directly.
    input->note_.clear();
    input->reader_ = std::thread([raw = input.get(), d = std::move(devices).value()]() mutable {
      raw->readDevices(std::move(d));
    });
    return input;
  }
  if (input->note_.empty())
    input->note_ =
        "Clicks, keys and scrolling need the input service (scripts/install-input-service) "
        "or read access to " +
        places.devices.string() + ".";
  return input;
}

KernelInput::~KernelInput() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    // Neither loop reads the eventfd, so it stays readable: a stop written before the thread
    // reaches its poll is still noticed.
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    reader_.join();
  }
}

std::optional<PointerButtons> KernelInput::readButtons() {
  // Unseen buttons give no value at all, which callers can tell from both buttons being up.
  if (!buttons_) return std::nullopt;
  const ButtonState state = tally_.readButtons();
  return PointerButtons{state.left, state.right};
}

void KernelInput::describe(ObservedInput& observed) const {
  observed.buttons = buttons_;
  observed.keys = keys_;
  observed.wheel = wheel_;
  observed.note = note_;
}

void KernelInput::readService(int fd, std::string unread) {
  // Starts with bytes that came in before this thread did. They are parsed ahead of the first
  // poll, which would otherwise sleep on events already received.
  std::string received = std::move(unread);
  std::array<char, 4096> buffer;
  for (;;) {
    bool closed = false;
    takeWireLines(received, [&](const WireLine& line) {
      if (const auto* event = std::get_if<InputEvent>(&line)) tally_.apply(*event);
      closed = std::holds_alternative<WireClosed>(line);
      return !closed;
    });
    if (closed) break;  // the session went to the background: nothing is held any more

    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) return;
    // Any event counts, not just POLLIN, because a hangup is reported without being asked for.
    // After an interrupted poll both results are 0 and the loop goes round.
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that the service closed the connection, which ends the reading just as an error
    // does.
    if (n <= 0) break;
    received.append(buffer.data(), static_cast<std::size_t>(n));
  }
  // No release can arrive any more, so a button held at this moment would otherwise stay down for
  // the rest of the recording. A stop skips this, as the object is then being destroyed.
  tally_.releaseAll();
}

void KernelInput::readDevices(InputDevices devices) {
  std::vector<InputEvent> events;
  auto nextRescan = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInputRescanMs);
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{devices.pollFd(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextRescan - std::chrono::steady_clock::now());
    // Clamped at 0 because poll takes a negative timeout as "wait forever", and an overdue rescan
    // would then hang on the next input.
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(0, left.count()))) <
            0 &&
        errno != EINTR)
      break;
    if (fds[1].revents != 0) return;
    // The list is reused between rounds; without clearing it, earlier presses would be counted
    // again.
    events.clear();
    if (fds[0].revents != 0) devices.process(events);
    if (std::chrono::steady_clock::now() >= nextRescan) {
      devices.rescan(events);
      // Counted from now and not from the missed time, so a late round is not followed by a burst
      // of rescans.
      nextRescan = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInputRescanMs);
    }
    for (const auto& e : events) tally_.apply(e);
  }
  tally_.releaseAll();
}

}  // namespace vesk

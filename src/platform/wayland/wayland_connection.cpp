/*
 * Connects to the compositor, collects what it announces, and keeps the description of its outputs
 * current. open() needs two roundtrips: the first brings the globals, which global() binds or
 * notes in others_, and the second brings the events of the outputs and of the xdg-output objects
 * made in between. The listeners write straight into each OutputState, so the live values change
 * whenever anyone dispatches the display, while outputs_ stays the copy taken at the end of
 * open(). Callers that want another protocol ask offers() or bind(), which search others_.
 */
#include "platform/wayland/wayland_connection.h"

#include <poll.h>
#include <xdg-output-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/poll_timeout.h"
#include "platform/wayland/wayland_session.h"

namespace vesk {
namespace {

// A compositor answers a roundtrip in microseconds; one that takes seconds
// is stuck, and a command must not hang on it.
constexpr auto kRoundtripTimeout = std::chrono::seconds(5);
// wl_output 3 has everything but name and description, which xdg-output gives.
constexpr std::uint32_t kOutputVersion = 3;
// xdg-output 2 adds name and description.
constexpr std::uint32_t kXdgOutputVersion = 3;

// wl_registry_bind returns an untyped pointer, so T and `interface` must name the same protocol
// object; nothing here checks that they match.
template <class T>
Proxy<T> bindProxy(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
                   std::uint32_t version, void (*destroy)(T*)) {
  return Proxy<T>(static_cast<T*>(wl_registry_bind(registry, name, interface, version)),
                  ProxyDeleter<T>{destroy});
}

}  // namespace

// What arrives about one output, kept at a fixed address for its listeners.
struct WaylandConnection::OutputState {
  // The listeners are given the address of this member, so a state must never be copied or moved
  // while its proxies live. Members are destroyed from the last to the first: the xdg object goes
  // before the wl_output it describes.
  WaylandOutput output;
  Proxy<wl_output> proxy;
  Proxy<zxdg_output_v1> xdg;
};

namespace {

void outputGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t transform) {
  static_cast<WaylandOutput*>(data)->transform = transform;
}
void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
  // A compositor may list several modes; only the one flagged as current sets the size.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* output = static_cast<WaylandOutput*>(data);
  output->modeWidth = width;
  output->modeHeight = height;
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, std::int32_t factor) {
  static_cast<WaylandOutput*>(data)->scale = factor;
}
// Bound at version 3: name and description (version 4) never come; xdg-output gives them.
const wl_output_listener kOutputListener{outputGeometry, outputMode, outputDone,
                                         outputScale,    nullptr,    nullptr};

void xdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* output = static_cast<WaylandOutput*>(data);
  output->x = x;
  output->y = y;
}
void xdgSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* output = static_cast<WaylandOutput*>(data);
  output->width = width;
  output->height = height;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  static_cast<WaylandOutput*>(data)->name = name ? name : "";
}
void xdgDescription(void* data, zxdg_output_v1*, const char* description) {
  static_cast<WaylandOutput*>(data)->description = description ? description : "";
}
const zxdg_output_v1_listener kXdgListener{xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

}  // namespace

void WaylandConnection::global(void* data, wl_registry* registry, std::uint32_t name,
                               const char* interface, std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  // Only the first wl_shm is taken; a second would land in others_. An xdg-output manager at
  // version 1 lands there too, because it cannot name outputs, and open() then fails for want of
  // xdgOutputs_.
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_) {
    self->shm_ = bindProxy<wl_shm>(registry, name, &wl_shm_interface, 1, wl_shm_destroy);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto state = std::make_unique<OutputState>();
    state->output.globalName = name;
    // Binding above the announced version is a protocol error: 4 is bound as 3, 2 stays 2 and is
    // let go with wl_output_destroy.
    const std::uint32_t bound = std::min(version, kOutputVersion);
    // Version 3 has a destructor request; older outputs are only forgotten.
    state->proxy = bindProxy<wl_output>(registry, name, &wl_output_interface, bound,
                                        bound >= 3 ? wl_output_release : wl_output_destroy);
    state->output.proxy = state->proxy.get();
    wl_output_add_listener(state->proxy.get(), &kOutputListener, &state->output);
    self->outputStates_.push_back(std::move(state));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= 2) {
    self->xdgOutputs_ = bindProxy<zxdg_output_manager_v1>(
        registry, name, &zxdg_output_manager_v1_interface, std::min(version, kXdgOutputVersion),
        zxdg_output_manager_v1_destroy);
  } else {
    self->others_.push_back(Global{name, interface, version});
  }
}

// Looks only at others_, so what global() has bound itself, such as wl_output, counts as not
// offered here.
bool WaylandConnection::offers(const wl_interface& interface, std::uint32_t version) const {
  return std::any_of(others_.begin(), others_.end(), [&](const Global& global) {
    return global.interface == interface.name && global.version >= version;
  });
}

// Binds at the version asked for, not the one announced: asking for 3 when 4 is offered gives 3,
// and when 1 is offered gives null. The caller must see to the release, as bind() does through
// bound_.
void* WaylandConnection::bindGlobal(const wl_interface& interface, std::uint32_t version) {
  for (const Global& global : others_) {
    if (global.interface == interface.name && global.version >= version) {
      return wl_registry_bind(registry_.get(), global.name, &interface, version);
    }
  }
  return nullptr;
}

void WaylandConnection::globalRemove(void*, wl_registry*, std::uint32_t) {
  // An output that goes away while a command runs ends its capture through
  // a failed frame; the list is read once, at the start.
}

// libwayland writes its complaints to standard error, which this program
// never uses: failures reach the caller as errors instead.
namespace {
void silentLog(const char*, va_list) {}
}  // namespace

// Tries the connection only and drops it on return; no request is sent, so waiting for an answer
// is left to open().
bool waylandDisplayReachable() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return false;
  wl_log_set_handler_client(silentLog);
  DisplayPtr display(wl_display_connect(nullptr));
  return display != nullptr;
}

Result<std::unique_ptr<WaylandConnection>> WaylandConnection::open() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // libwayland falls back to "wayland-0" without it; only a session that names
  // its compositor is a Wayland session.
  if (!name || !*name) return Error{"WAYLAND_DISPLAY is not set."};
  wl_log_set_handler_client(silentLog);
  // The registry and output listeners keep pointers into this object, so it lives on the heap from
  // the start; handing on the unique_ptr does not move it. An early return runs the destructor on
  // whatever has been made so far.
  std::unique_ptr<WaylandConnection> self(new WaylandConnection);
  self->display_.reset(wl_display_connect(nullptr));
  if (!self->display_) {
    return Error{std::string("The Wayland display ") + name +
                 " cannot be reached: " + std::strerror(errno)};
  }
  self->registry_ = Proxy<wl_registry>(wl_display_get_registry(self->display_.get()),
                                       ProxyDeleter<wl_registry>{wl_registry_destroy});
  static const wl_registry_listener listener{&WaylandConnection::global,
                                             &WaylandConnection::globalRemove};
  wl_registry_add_listener(self->registry_.get(), &listener, self.get());
  // The xdg-output manager may be announced after some of the outputs, so the xdg objects are made
  // only once this roundtrip has brought the whole list.
  if (Status failed = self->roundtrip()) return *failed;
  if (!self->shm_) return Error{"The Wayland compositor offers no shared memory (wl_shm)."};
  if (!self->xdgOutputs_) {
    return Error{"The Wayland compositor does not describe its outputs (xdg-output 2)."};
  }
  for (auto& state : self->outputStates_) {
    state->xdg = Proxy<zxdg_output_v1>(
        zxdg_output_manager_v1_get_xdg_output(self->xdgOutputs_.get(), state->proxy.get()),
        ProxyDeleter<zxdg_output_v1>{zxdg_output_v1_destroy});
    zxdg_output_v1_add_listener(state->xdg.get(), &kXdgListener, &state->output);
  }
  // Its sync request follows the binds and the xdg requests, so the answer comes after the first
  // description of each output.
  if (Status failed = self->roundtrip()) return *failed;
  for (const auto& state : self->outputStates_) self->outputs_.push_back(state->output);
  return self;
}

std::vector<WaylandOutput> WaylandConnection::currentOutputs() const {
  std::vector<WaylandOutput> outputs;
  for (const auto& state : outputStates_) outputs.push_back(state->output);
  return outputs;
}

// The pointer stays good until the connection is destroyed: states are held by pointer, so a
// growing list does not move them, and globalRemove() takes none away. The values behind it change
// with later dispatches.
const WaylandOutput* WaylandConnection::currentOutput(std::uint32_t globalName) const {
  for (const auto& state : outputStates_) {
    if (state->output.globalName == globalName) return &state->output;
  }
  return nullptr;
}

WaylandConnection::~WaylandConnection() {
  // Proxies go before the display they live on.
  for (auto release = bound_.rbegin(); release != bound_.rend(); ++release) (*release)();
  outputStates_.clear();
  xdgOutputs_.reset();
  shm_.reset();
  registry_.reset();
  // The resets above only queued their requests; this sends them before display_ disconnects.
  // display_ is null when connecting failed.
  if (display_) wl_display_flush(display_.get());
}

// Must be called right after the failing call, since errno is the second choice when libwayland
// has recorded no error. EPIPE stands in when both are 0, so the message never reads as success.
Error WaylandConnection::lost() const {
  int code = display_ ? wl_display_get_error(display_.get()) : 0;
  if (code == 0) code = errno ? errno : EPIPE;
  return Error{std::string("The connection to the Wayland compositor was lost: ") +
               std::strerror(code)};
}

Status WaylandConnection::roundtrip() {
  wl_display* d = display_.get();
  // Written by the callback through a pointer to this stack variable. `owned` is declared later
  // and so destroyed earlier, which keeps a late answer from writing here after a timeout.
  bool done = false;
  wl_callback* sync = wl_display_sync(d);
  static const wl_callback_listener listener{
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(sync, &listener, &done);
  Proxy<wl_callback> owned(sync, ProxyDeleter<wl_callback>{wl_callback_destroy});
  const auto deadline = std::chrono::steady_clock::now() + kRoundtripTimeout;
  while (!done) {
    // prepare_read refuses while events are still queued, so those are handled first. Once it
    // succeeds, each path must either read or cancel.
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return lost();
    }
    // The answer may have been among the events just handled; polling now could wait for data that
    // never comes.
    if (done) {
      wl_display_cancel_read(d);
      break;
    }
    // EAGAIN only means that the socket is full for the moment; the rest stays queued for the next
    // flush.
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(d);
      return lost();
    }
    // Computed anew on each pass from one fixed deadline, so neither signals nor a stream of other
    // events can prolong the wait. A spent deadline skips poll() and counts as no answer.
    const int timeout = pollTimeout(deadline);
    pollfd fd{wl_display_get_fd(d), POLLIN, 0};
    int ready = timeout > 0 ? ::poll(&fd, 1, timeout) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(d);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Error{"The Wayland compositor did not answer in time."};
      return lost();
    }
    // Reading only queues the events; the dispatch after it runs the listeners, on this thread.
    if (wl_display_read_events(d) < 0) return lost();
    if (wl_display_dispatch_pending(d) < 0) return lost();
  }
  return std::nullopt;
}

}  // namespace vesk

#pragma once
// A connection to the Wayland compositor in WAYLAND_DISPLAY with what every
// compositor offers: wl_shm and every wl_output with what xdg-output tells of
// it. Other globals (a capture protocol) are bound on request. Every proxy is
// owned here and destroyed before the display is disconnected.

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace vesk {

template <class T>
struct ProxyDeleter {
  void (*destroy)(T*) = nullptr;
  void operator()(T* proxy) const {
    if (proxy && destroy) destroy(proxy);
  }
};
// A Wayland proxy with the request (or wl_proxy_destroy) that lets it go.
template <class T>
using Proxy = std::unique_ptr<T, ProxyDeleter<T>>;

struct DisplayDeleter {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayDeleter>;

// One output as the compositor describes it. Logical values are points of
// the global layout; the mode is in the output's own pixels, before its
// transform.
struct WaylandOutput {
  std::uint32_t globalName = 0;  // the registry's name: stable while the compositor runs
  std::string name;              // "HEADLESS-1", "DP-2"
  std::string description;
  std::int32_t x = 0;  // logical position and size
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t modeWidth = 0;  // the current mode, pixels
  std::int32_t modeHeight = 0;
  std::int32_t scale = 1;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  wl_output* proxy = nullptr;  // owned by the connection
};

class WaylandConnection {
 public:
  // Connects to WAYLAND_DISPLAY and waits (on poll(), with a deadline) until
  // the globals and every output's description have arrived. Fails when the
  // display cannot be reached or does not answer in time.
  static Result<std::unique_ptr<WaylandConnection>> open();
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_.get(); }
  wl_shm* shm() const { return shm_.get(); }
  // Whether the compositor offers this global at `version` or later.
  bool offers(const wl_interface& interface, std::uint32_t version) const;
  // Binds that global at `version`; the connection owns the proxy and lets it
  // go with `destroy`. Null when it is not offered.
  template <class T>
  T* bind(const wl_interface& interface, std::uint32_t version, void (*destroy)(T*)) {
    auto* proxy = static_cast<T*>(bindGlobal(interface, version));
    if (proxy) bound_.push_back([proxy, destroy] { destroy(proxy); });
    return proxy;
  }
  const std::vector<WaylandOutput>& outputs() const { return outputs_; }
  // Every output as the compositor describes it now, as its events arrive
  // while the connection is dispatched (turned, moved, scaled); outputs() is
  // what they were at open.
  std::vector<WaylandOutput> currentOutputs() const;
  // One output as described now, without a copy; null when it was never announced.
  const WaylandOutput* currentOutput(std::uint32_t globalName) const;

  // Sends what is queued and handles every event that arrives until the
  // compositor has answered everything sent so far, within a deadline. The
  // error says the connection was lost.
  Status roundtrip();
  // The error for a connection that failed, with the reason libwayland gives.
  Error lost() const;

 private:
  WaylandConnection() = default;
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);

  void* bindGlobal(const wl_interface& interface, std::uint32_t version);

  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };
  struct OutputState;
  DisplayPtr display_;  // destroyed last
  Proxy<wl_registry> registry_;
  Proxy<wl_shm> shm_;
  Proxy<zxdg_output_manager_v1> xdgOutputs_;
  std::vector<Global> others_;                // globals not bound at open
  std::vector<std::function<void()>> bound_;  // lets go of what bind() bound
  std::vector<std::unique_ptr<OutputState>> outputStates_;
  std::vector<WaylandOutput> outputs_;
};

}  // namespace vesk

#pragma once
// One screen-cast session of mutter's org.gnome.Mutter.ScreenCast: a monitor
// recorded into a PipeWire stream with the pointer given as
// cursor metadata, never drawn into the pictures. The session lives as long
// as this object and its own connection to the session bus; it ends by
// itself when mutter closes it or leaves the bus.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/dbus/dbus.h"
#include "platform/pipewire/screen_cast_session.h"

namespace vesk {

class MutterScreenCast final : public ScreenCastSession {
 public:
  // Creates the session, records the monitor of this connector and starts
  // it; returns once mutter named the PipeWire node (within a few seconds) or
  // with why not.
  static Result<std::unique_ptr<MutterScreenCast>> start(const std::string& connector);
  // Asks mutter to stop the session, without waiting for its answer.
  ~MutterScreenCast() override;
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  // The session, for the capture of its node. PipeWire is the default
  // remote: mutter's nodes are in the user's own daemon.
  std::uint32_t nodeID() const override { return nodeID_; }
  int fd() const override;
  short events() const override;
  std::chrono::steady_clock::time_point deadline() const override;
  Status process() override;

 private:
  MutterScreenCast() = default;
  static int onStreamAdded(sd_bus_message* message, void* self, sd_bus_error*);
  static int onClosed(sd_bus_message* message, void* self, sd_bus_error*);
  static int onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*);

  Bus bus_;  // closed last
  std::string sessionPath_;
  Slot added_;
  Slot closed_;
  Slot owner_;
  std::uint32_t nodeID_ = 0;
  bool haveNode_ = false;
  std::optional<Error> ended_;
};

}  // namespace vesk

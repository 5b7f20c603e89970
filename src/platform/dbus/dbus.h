#pragma once
// Owners of sd-bus handles, the session and system buses, and the reading
// helpers shared by what speaks D-Bus through sd-bus (GNOME, the input service).
// Every wait on the bus is bounded.

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace vesk {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Each method call on a bus waits this long at most.
inline constexpr auto kBusCallTimeout = std::chrono::seconds(5);

// The session bus of DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus).
Result<Bus> openSessionBus();

// The system bus of DBUS_SYSTEM_BUS_ADDRESS (else /run/dbus/system_bus_socket).
Result<Bus> openSystemBus();

// Calls a method whose arguments `append` adds to the message (may be empty);
// the reply, or the error named after `what` with the bus's reason.
Result<Message> callMethod(sd_bus* bus, const char* destination, const char* path,
                           const char* interface, const char* member, const std::string& what,
                           const std::function<int(sd_bus_message*)>& append = {});

// True when a client owns the well-known name on the bus.
Result<bool> nameHasOwner(sd_bus* bus, const char* name);

// Reads an a{sv} dictionary, calling `entry` with each key while the message
// stands before its variant; `entry` reads the variant and returns 1, returns
// 0 to have it skipped, or a negative errno value that ends the reading.
int readDictionary(sd_bus_message* message, const std::function<int(const std::string&)>& entry);

// Reads an array of structs whose fields are `fields` (e.g. "iiduba(ssss)a{sv}"),
// calling `element` with the message inside each struct; `element` reads the
// whole struct and returns 0 or more, or a negative errno value that ends the
// reading. 0 or more when done, else a negative errno value.
int readStructArray(sd_bus_message* message, const char* fields,
                    const std::function<int()>& element);

// Reads a variant holding one basic value of `type` ("s", "u", "b", "t", ...):
// 1, or a negative errno value.
int readVariant(sd_bus_message* message, char type, void* value);

// The error for a reply that did not read as expected.
Error malformedReply(const std::string& what, int code);

}  // namespace vesk

/*
 * Opens the session and system buses, calls methods on them and walks the containers of replies
 * through sd-bus. A bus gets its call timeout when it is opened, and callMethod relies on it. Raw
 * handles go into their owners right after the call that yields them, so the error returns free
 * them too. The readers move the message's own read position and pass sd-bus's negative errno
 * values up unchanged, for malformedReply to put into words.
 */
#include "platform/dbus/dbus.h"

#include <cstring>

namespace vesk {
namespace {

struct ErrorFree {
  void operator()(sd_bus_error* error) const { sd_bus_error_free(error); }
};

}  // namespace

namespace {

Result<Bus> openBus(int (*open)(sd_bus**), const char* name) {
  sd_bus* raw = nullptr;
  int r = open(&raw);
  Bus bus(raw);
  if (r < 0) {
    return Error{std::string("The ") + name + " bus cannot be reached: " + std::strerror(-r)};
  }
  sd_bus_set_method_call_timeout(
      bus.get(), std::chrono::duration_cast<std::chrono::microseconds>(kBusCallTimeout).count());
  return bus;
}

}  // namespace

Result<Bus> openSessionBus() { return openBus(sd_bus_open_user, "session"); }

Result<Bus> openSystemBus() { return openBus(sd_bus_open_system, "system"); }

Result<Message> callMethod(sd_bus* bus, const char* destination, const char* path,
                           const char* interface, const char* member, const std::string& what,
                           const std::function<int(sd_bus_message*)>& append) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member);
  Message call(raw);
  if (r >= 0 && append) r = append(call.get());
  if (r < 0) return Error{what + " could not be asked for: " + std::strerror(-r)};
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Frees only what the error holds; the struct itself is on the stack.
  std::unique_ptr<sd_bus_error, ErrorFree> owned(&error);
  sd_bus_message* reply = nullptr;
  // The 0 selects the timeout that openBus set on the bus.
  r = sd_bus_call(bus, call.get(), 0, &error, &reply);
  Message answer(reply);
  if (r < 0) {
    const char* reason = error.message ? error.message : std::strerror(-r);
    return Error{what + " failed: " + reason};
  }
  return answer;
}

Result<bool> nameHasOwner(sd_bus* bus, const char* name) {
  auto reply = callMethod(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner", "The session bus's name look-up",
                          [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); });
  if (!reply) return reply.error();
  // An int, not a bool: sd-bus writes a D-Bus boolean as a whole int.
  int owned = 0;
  int r = sd_bus_message_read(reply.value().get(), "b", &owned);
  if (r < 0) return malformedReply("The session bus's name look-up", r);
  return owned != 0;
}

int readDictionary(sd_bus_message* message, const std::function<int(const std::string&)>& entry) {
  int r = sd_bus_message_enter_container(message, 'a', "{sv}");
  if (r < 0) return r;
  // Entering gives 0 at the end of the array and a negative value on failure, hence the check
  // after the loop.
  while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
    if ((r = entry(key)) < 0) return r;
    // After a 0 the variant is still unread, and an entry can't be left before its contents are
    // consumed.
    if (r == 0 && (r = sd_bus_message_skip(message, "v")) < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

int readStructArray(sd_bus_message* message, const char* fields,
                    const std::function<int()>& element) {
  // Fields "su" make the array's element type "(su)", while each struct is entered with the bare
  // "su".
  const std::string type = std::string("(") + fields + ")";
  int r = sd_bus_message_enter_container(message, 'a', type.c_str());
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(message, 'r', fields)) > 0) {
    if ((r = element()) < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

int readVariant(sd_bus_message* message, char type, void* value) {
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_enter_container(message, 'v', contents);
  if (r < 0) return r;
  if ((r = sd_bus_message_read_basic(message, type, value)) < 0) return r;
  r = sd_bus_message_exit_container(message);
  // Gives 1 rather than 0, so an entry callback of readDictionary can return this result directly
  // and the variant isn't skipped again.
  return r < 0 ? r : 1;
}

Error malformedReply(const std::string& what, int code) {
  return Error{what + " gave a reply this build cannot read: " + std::strerror(-code)};
}

}  // namespace vesk

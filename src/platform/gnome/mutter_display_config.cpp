/*
 * Reads mutter's reply to GetCurrentState into a MutterDisplayState. An sd-bus message is read
 * front to back, so each reader must take or skip its fields in the order of the signature. A
 * negative result is passed up to readDisplayState(), which turns it into an error.
 */
#include "platform/gnome/mutter_display_config.h"

#include <cstring>
#include <string>

#include "platform/dbus/dbus.h"

namespace vesk {
namespace {

const char kWhat[] = "GNOME's display configuration (DisplayConfig.GetCurrentState)";

// One monitor: (ssss) a(siiddada{sv}) a{sv}.
int readMonitor(sd_bus_message* m, MutterMonitor& monitor) {
  // sd-bus lends these strings from the message's own memory, so they are copied into the monitor.
  const char *connector, *vendor, *product, *serial;
  int r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial);
  if (r < 0) return r;
  monitor.connector = connector;
  monitor.vendor = vendor;
  monitor.product = product;
  r = readStructArray(m, "siiddada{sv}", [&] {
    const char* id;
    int width, height;
    double refresh, preferredScale;
    int read = sd_bus_message_read(m, "siidd", &id, &width, &height, &refresh, &preferredScale);
    // The mode's list of scales is not used, but the dictionary behind it can only be reached by
    // skipping it.
    if (read < 0 || (read = sd_bus_message_skip(m, "ad")) < 0) return read;
    // An int, not a bool: sd-bus stores a 'b' as an int.
    int current = 0;
    read = readDictionary(m, [&](const std::string& key) {
      return key == "is-current" ? readVariant(m, 'b', &current) : 0;
    });
    // Of the modes 1920x1080 and 2560x1440, the second being current, only 2560 and 1440 are kept.
    if (read >= 0 && current) {
      monitor.modeWidth = width;
      monitor.modeHeight = height;
    }
    return read;
  });
  if (r < 0) return r;
  return readDictionary(m, [&](const std::string& key) {
    // Zero tells that the value was left unread, 1 below that it was taken.
    if (key != "display-name") return 0;
    const char* name = nullptr;
    int read = readVariant(m, 's', &name);
    if (read >= 0) monitor.displayName = name;
    return read < 0 ? read : 1;
  });
}

// One logical monitor: i i d u b a(ssss) a{sv}.
int readLogicalMonitor(sd_bus_message* m, MutterLogicalMonitor& lm) {
  int primary = 0;
  int r = sd_bus_message_read(m, "iidub", &lm.x, &lm.y, &lm.scale, &lm.transform, &primary);
  if (r < 0) return r;
  lm.primary = primary != 0;
  if ((r = sd_bus_message_enter_container(m, 'a', "(ssss)")) < 0) return r;
  const char *connector, *vendor, *product, *serial;
  // The read gives 0 at the end of the array and a negative value on failure; both end the loop,
  // so r is tested after it. Mirrored monitors put several connectors here.
  while ((r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial)) > 0) {
    lm.connectors.emplace_back(connector);
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_skip(m, "a{sv}");
}

int readState(sd_bus_message* m, MutterDisplayState& state) {
  // Read only to get past it: nothing here changes the configuration.
  std::uint32_t serial = 0;
  int r = sd_bus_message_read(m, "u", &serial);
  if (r < 0) return r;
  // The entry is added before it is read, so a failure can leave one half filled;
  // readDisplayState() then returns an error in place of the state.
  r = readStructArray(m, "(ssss)a(siiddada{sv})a{sv}",
                      [&] { return readMonitor(m, state.monitors.emplace_back()); });
  if (r < 0) return r;
  r = readStructArray(m, "iiduba(ssss)a{sv}",
                      [&] { return readLogicalMonitor(m, state.logicalMonitors.emplace_back()); });
  if (r < 0) return r;
  return readDictionary(m, [&](const std::string& key) {
    return key == "layout-mode" ? readVariant(m, 'u', &state.layoutMode) : 0;
  });
}

}  // namespace

Result<MutterDisplayState> readDisplayState(sd_bus* bus) {
  auto reply = callMethod(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", kWhat);
  if (!reply) return reply.error();
  MutterDisplayState state;
  if (int r = readState(reply.value().get(), state); r < 0) return malformedReply(kWhat, r);
  return state;
}

}  // namespace vesk

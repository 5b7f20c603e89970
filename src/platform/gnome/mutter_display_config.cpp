#include "platform/gnome/mutter_display_config.h"

#include <cstring>
#include <string>

#include "platform/gnome/dbus.h"

namespace vesk {
namespace {

const char kWhat[] = "GNOME's display configuration (DisplayConfig.GetCurrentState)";

// One monitor: (ssss) a(siiddada{sv}) a{sv}.
int readMonitor(sd_bus_message* m, MutterMonitor& monitor) {
  const char *connector, *vendor, *product, *serial;
  int r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial);
  if (r < 0) return r;
  monitor.connector = connector;
  monitor.vendor = vendor;
  monitor.product = product;
  if ((r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
    const char* id;
    int width, height;
    double refresh, preferredScale;
    if ((r = sd_bus_message_read(m, "siidd", &id, &width, &height, &refresh, &preferredScale)) < 0)
      return r;
    if ((r = sd_bus_message_skip(m, "ad")) < 0) return r;
    int current = 0;
    r = readDictionary(m, [&](const std::string& key) {
      return key == "is-current" ? readVariant(m, 'b', &current) : 0;
    });
    if (r < 0) return r;
    if (current) {
      monitor.modeWidth = width;
      monitor.modeHeight = height;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return readDictionary(m, [&](const std::string& key) {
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
  while ((r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial)) > 0) {
    lm.connectors.emplace_back(connector);
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_skip(m, "a{sv}");
}

int readState(sd_bus_message* m, MutterDisplayState& state) {
  std::uint32_t serial = 0;
  int r = sd_bus_message_read(m, "u", &serial);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
    MutterMonitor monitor;
    if ((r = readMonitor(m, monitor)) < 0) return r;
    state.monitors.push_back(std::move(monitor));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
    MutterLogicalMonitor lm;
    if ((r = readLogicalMonitor(m, lm)) < 0) return r;
    state.logicalMonitors.push_back(std::move(lm));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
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

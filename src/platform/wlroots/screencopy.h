#pragma once
// wlroots' capture protocol, wlr-screencopy, as this build uses it.

#include <wlr-screencopy-unstable-v1-client-protocol.h>

#include <cstdint>

#include "platform/wayland/wayland_connection.h"

namespace vesk {

// Version 3 announces every buffer type and ends the list with buffer_done.
inline constexpr std::uint32_t kScreencopyVersion = 3;

inline bool offersScreencopy(const WaylandConnection& connection) {
  return connection.offers(zwlr_screencopy_manager_v1_interface, kScreencopyVersion);
}

// The connection's screencopy manager; null when the compositor has none.
inline zwlr_screencopy_manager_v1* bindScreencopy(WaylandConnection& connection) {
  return connection.bind<zwlr_screencopy_manager_v1>(
      zwlr_screencopy_manager_v1_interface, kScreencopyVersion, zwlr_screencopy_manager_v1_destroy);
}

}  // namespace vesk

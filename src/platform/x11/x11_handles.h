#pragma once
// RAII for xcb: a connection and every reply, freed on every path.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vesk {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// Every xcb reply and error is malloc'ed and owned by the caller.
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

}  // namespace vesk

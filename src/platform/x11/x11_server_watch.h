#pragma once
// Bounds every wait on an X server that this process is connected to. xcb
// waits for a reply for as long as it takes, so a server that stops answering
// (stopped, hung, or a link that went quiet) would hold every caller for ever.
// A watch has a connection and a thread of its own that ask the server for a
// round trip at a steady pace; when one goes unanswered past the silence
// limit, the server is taken as stopped and the socket of every connection
// the watch holds is shut down (the socket, not the descriptor: xcb still
// owns that), so every call waiting on it returns with a connection error.
// A watch whose own connection breaks stops watching: the server went away,
// and the other connections see that for themselves.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/x11/x11_handles.h"

namespace vesk {

class XServerWatch;

// A connection held by a watch, until this goes. Movable, not copyable.
class WatchedConnection {
 public:
  WatchedConnection() = default;
  WatchedConnection(std::shared_ptr<XServerWatch> watch, xcb_connection_t* c);
  ~WatchedConnection();
  WatchedConnection(WatchedConnection&& other) noexcept;
  WatchedConnection& operator=(WatchedConnection&& other) noexcept;

 private:
  void release();
  std::shared_ptr<XServerWatch> watch_;
  xcb_connection_t* connection_ = nullptr;
};

class XServerWatch : public std::enable_shared_from_this<XServerWatch> {
 public:
  struct Timing {
    std::chrono::milliseconds pingInterval;  // from an answer to the next question
    std::chrono::milliseconds silenceLimit;  // how long an answer may take
  };
  static const Timing kDefaultTiming;

  // The running watch of the display `name`, shared by all of the process's
  // connections to it: the first call connects (by the deadline) and starts it.
  static Result<std::shared_ptr<XServerWatch>> of(const std::string& name,
                                                  std::chrono::steady_clock::time_point deadline);
  // A watch asking on `own`, a connection to the display `name` that nothing
  // else uses; of() finds it by that name.
  static Result<std::shared_ptr<XServerWatch>> start(XcbConnectionPtr own, Timing timing,
                                                     const std::string& name);

  // Ends the thread.
  ~XServerWatch();
  XServerWatch(const XServerWatch&) = delete;
  XServerWatch& operator=(const XServerWatch&) = delete;

  // Holds c, which must outlive the returned handle; a connection to a server
  // already found silent is shut down at once.
  WatchedConnection watch(xcb_connection_t* c);

  // Why a watch shut c down, if one did.
  static std::optional<std::string> whyCut(xcb_connection_t* c);

 private:
  XServerWatch(XcbConnectionPtr own, Timing timing, UniqueFd wake);
  void run();
  bool pause(std::chrono::milliseconds length);  // false when told to end
  void cutAll();
  void unwatch(xcb_connection_t* c);
  bool watching();
  friend class WatchedConnection;

  XcbConnectionPtr own_;  // the thread's alone
  const Timing timing_;
  UniqueFd wake_;  // an eventfd: written once to end the thread

  std::mutex mutex_;
  std::map<xcb_connection_t*, bool> held_;  // each connection, and whether it was cut
  bool silent_ = false;
  bool ended_ = false;  // the thread stopped watching, for whatever reason
  std::string reason_;  // why the connections were cut

  std::thread thread_;
};

}  // namespace vesk

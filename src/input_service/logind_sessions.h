#pragma once
// What logind says of the sessions a client of the input service belongs to,
// asked over the system bus, and a watch that tells when any session changed
// (became active or inactive, appeared or ended) so clients are checked again.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "input/session_admission.h"
#include "platform/dbus/dbus.h"

namespace vesk {

struct SessionLookup {
  std::vector<SessionFacts> sessions;
  bool ownSession = false;  // the session holding the process; else all of the user's
};

class LogindSessions {
 public:
  // Connects to the system bus and starts watching sessions.
  static Result<LogindSessions> open();

  // The session holding `pid`; when logind places the process in none (a
  // program started by the user's service manager rather than in the login
  // session), every session of `uid`.
  Result<SessionLookup> lookup(pid_t pid, uid_t uid);

  // For the service's poll loop.
  int fd() const;
  short events() const;
  // Milliseconds until the bus needs process() at the latest; -1 for none.
  int timeoutMs() const;
  // Handles what arrived; true when a session may have changed since the last call.
  bool process();
  // False once the connection to the bus broke.
  bool connected() const { return sd_bus_is_open(bus_.get()) > 0; }

 private:
  explicit LogindSessions(Bus bus) : bus_(std::move(bus)) {}
  Result<SessionFacts> facts(const char* path);

  Bus bus_;
  std::vector<Slot> matches_;
  std::unique_ptr<bool> changed_ = std::make_unique<bool>(false);  // set by the bus's callbacks
};

}  // namespace vesk

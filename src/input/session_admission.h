#pragma once
// Whom the input service streams to: a process whose user owns a login
// session that is active on a seat, the person at the machine now. A
// background session (ssh, cron), another user's, or a session switched
// away from is refused, with a reason the recorder reports.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// What logind says of one session.
struct SessionFacts {
  std::string id;
  std::uint32_t uid = 0;
  std::string seat;  // empty: the session has no seat
  bool active = false;
};

struct Admission {
  bool admitted = false;
  std::string reason;  // why not
};

// `sessions` are the session holding the client's process (`ownSession`
// true), or else every session of the client's user, as logind lists them.
Admission admitClient(std::uint32_t uid, const std::vector<SessionFacts>& sessions,
                      bool ownSession);

}  // namespace vesk

/*
 * Decides from a list of sessions whether a user may receive input, and words the refusal. The
 * first session of that uid that is active on a seat admits; otherwise the two flags record how
 * far the user's sessions got, which picks the reason.
 */
#include "input/session_admission.h"

namespace vesk {

Admission admitClient(std::uint32_t uid, const std::vector<SessionFacts>& sessions,
                      bool ownSession) {
  bool anyOwned = false;
  bool anyOnSeat = false;
  for (const auto& s : sessions) {
    if (s.uid != uid) continue;
    anyOwned = true;
    // An active session without a seat does not admit.
    if (s.seat.empty()) continue;
    anyOnSeat = true;
    if (s.active) return Admission{true, {}};
  }
  const std::string user = "user " + std::to_string(uid);
  if (!anyOwned) {
    if (ownSession && !sessions.empty())
      return Admission{false,
                       "the recorder's login session belongs to another user than " + user + "."};
    return Admission{false, user + " has no login session."};
  }
  if (!anyOnSeat)
    return Admission{
        false, "the login session of " + user + " has no seat (a remote or background session)."};
  return Admission{false, "the login session of " + user +
                              " is not active (another session is in the foreground)."};
}

}  // namespace vesk

/*
 * Checks who may receive input events, as a pure decision over facts about login sessions. The
 * cases vary the user, the seat, whether the session is active, and whether the list is the
 * process's own session or a search among sessions.
 */
#include "input/session_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(SessionAdmissionTest, OnlyAnActiveSessionOnASeatOfTheSameUserIsAdmitted) {
  struct Case {
    std::string name;
    std::vector<SessionFacts> sessions;
    bool ownSession;
    bool admitted;
    std::string reasonHas;
  };
  // The last flag but one changes the answer for the same facts: another user's session is named
  // as such when it is the process's own, but in a search it is passed over, leaving "no login
  // session".
  const std::vector<Case> cases = {
      {"the process's own session, active on seat0", {{"2", 1000, "seat0", true}}, true, true, ""},
      {"one of the user's sessions is in front",
       {{"3", 1000, "", true}, {"2", 1000, "seat0", true}},
       false,
       true,
       ""},
      {"no session at all", {}, false, false, "has no login session"},
      {"a session of another user", {{"2", 1001, "seat0", true}}, true, false, "another user"},
      {"another user's sessions only",
       {{"2", 1001, "seat0", true}},
       false,
       false,
       "has no login session"},
      {"switched away from", {{"2", 1000, "seat0", false}}, true, false, "is not active"},
      {"ssh: active but on no seat", {{"5", 1000, "", true}}, true, false, "has no seat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Admission a = admitClient(1000, c.sessions, c.ownSession);
    EXPECT_EQ(a.admitted, c.admitted);
    // An admitted client's reason is not checked. For a refusal a fragment is enough, so the
    // wording around it can change.
    if (!c.admitted) {
      EXPECT_NE(a.reason.find(c.reasonHas), std::string::npos) << a.reason;
    }
  }
}

}  // namespace
}  // namespace vesk

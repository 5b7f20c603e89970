/*
 * Runs permissionCommand against two kinds of ScreenAccess and compares the whole event it
 * returns. A fake with fixed answers shows when the command asks for access, and a
 * ProbedScreenAccess around a changeable Status shows how a failed probe's message becomes the
 * reason.
 */
#include "app/permission_command.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

class FakeScreenAccess : public ScreenAccess {
 public:
  FakeScreenAccess(bool granted, bool requestGrants)
      : granted_(granted), requestGrants_(requestGrants) {}
  // Stays the same after a granted request, so where the event says true after a request, the
  // value must come from request() itself.
  bool preflight() override { return granted_; }
  bool request() override {
    ++requests;
    return requestGrants_;
  }
  int requests = 0;

 private:
  bool granted_;
  bool requestGrants_;
};

TEST(PermissionCommandTest, RequestsOnlyWhenAskedAndMissing) {
  struct Case {
    bool granted;
    bool requestGrants;
    std::vector<std::string> words;
    bool screen;
    int requests;
  };
  const std::vector<Case> cases = {
      {true, false, {}, true, 0},
      {true, false, {"--request"}, true, 0},
      {false, true, {}, false, 0},
      {false, true, {"--request"}, true, 1},
      {false, false, {"--request"}, false, 1},
      {false, true, {"--request", "yes"}, false, 0},  // a value option, not the flag
  };
  for (const auto& c : cases) {
    FakeScreenAccess access(c.granted, c.requestGrants);
    Event event = permissionCommand(Args(c.words), access);
    EXPECT_EQ(event, (Event{{"event", "permission"}, {"screen", c.screen}}));
    EXPECT_EQ(access.requests, c.requests);
  }
}

TEST(PermissionCommandTest, AProbedAccessGivesTheProbesErrorAsTheReasonUntilItPasses) {
  Status next = Error{"The compositor offers no screen capture."};
  // Captured by reference, so the assignment to next below changes what the same access object
  // reports.
  ProbedScreenAccess access([&next] { return next; });
  EXPECT_EQ(permissionCommand(Args({"--request"}), access),
            (Event{{"event", "permission"},
                   {"screen", false},
                   {"reason", "The compositor offers no screen capture."}}));
  // An empty Status means success; the event must then carry no reason key at all.
  next = std::nullopt;
  EXPECT_EQ(permissionCommand(Args(std::vector<std::string>{}), access),
            (Event{{"event", "permission"}, {"screen", true}}));
  EXPECT_EQ(access.denialReason(), std::nullopt);
}

}  // namespace
}  // namespace vesk

/*
 * Checks the object paths, tokens and error messages of portal requests by calling the functions
 * directly, with no bus or portal running. A path ends in the caller's name, its colon dropped and
 * its dots made underscores, then the token.
 */
#include "platform/portal/portal_request.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vesk {
namespace {

TEST(PortalRequestTest, PathsFollowTheCallersNameAndTheToken) {
  EXPECT_EQ(portalSenderPart(":1.42"), "1_42");
  EXPECT_EQ(portalRequestPath(":1.42", "vesk_ab"),
            "/org/freedesktop/portal/desktop/request/1_42/vesk_ab");
  EXPECT_EQ(portalSessionPath(":12.7", "t"), "/org/freedesktop/portal/desktop/session/12_7/t");
}

TEST(PortalRequestTest, TokensAreObjectPathElementsThatDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = newPortalToken();
    EXPECT_TRUE(std::regex_match(token, std::regex("vesk_[0-9a-f]{16}"))) << token;
    seen.insert(token);
  }
  // The set drops duplicates, so one repeat among the 100 tokens would leave 99.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(PortalRequestTest, ResponseCodes) {
  EXPECT_EQ(portalResponseError(0, "Start"), std::nullopt);
  Status cancelled = portalResponseError(1, "Start");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->accessRefused);
  EXPECT_EQ(cancelled->message, "The screen-cast dialog was cancelled (Start).");
  // Of the codes tried here, 1 alone sets accessRefused; 2 and 7 give a plain failure with the
  // number in its text.
  for (std::uint32_t code : {2u, 7u}) {
    Status failed = portalResponseError(code, "SelectSources");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->accessRefused);
    EXPECT_EQ(failed->message, "The screen-cast portal failed (SelectSources, response " +
                                   std::to_string(code) + ").");
  }
}

}  // namespace
}  // namespace vesk

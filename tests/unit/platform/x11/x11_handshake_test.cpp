// The connection set-up against a fake server on a socket pair: a refusal
// comes back with the server's reason and nothing on standard error, a server
// that never answers is left at the deadline, an accepted set-up gives a
// connection. No display needed.

#include "platform/x11/x11_handshake.h"

#include <gtest/gtest.h>

#include "fake_x_peer.h"
#include "stderr_tap.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::FakeXPeer;
using testing::StderrTap;

// Bounds for a test, not figures of the design: a loaded machine stays well inside them.
constexpr milliseconds kPatience{10000};

TEST(HandshakeTest, ARefusalGivesTheServersReasonAndNothingReachesStandardError) {
  StderrTap tap;
  FakeXPeer peer(FakeXPeer::SetUp::refuse, FakeXPeer::Requests::unanswered,
                 "Authorization required, but no\tauthorization protocol specified\n");
  auto connection = handshake(peer.takeClientEnd(), nullptr, steady_clock::now() + kPatience);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message,
            "the server refused the connection (Authorization required, but no authorization "
            "protocol specified)");
  EXPECT_EQ(tap.written(), "");
}

TEST(HandshakeTest, AServerThatNeverAnswersIsLeftAtTheDeadline) {
  FakeXPeer peer(FakeXPeer::SetUp::none);
  const auto start = steady_clock::now();
  auto connection = handshake(peer.takeClientEnd(), nullptr, start + milliseconds(200));
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message, "the server did not answer the connection set-up in time");
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, kPatience);
  // The socket was shut down and closed: no thread is left blocked on it.
  EXPECT_TRUE(peer.waitForClientGone(kPatience));
}

TEST(HandshakeTest, AnAcceptedSetUpGivesAConnectionThatPresentedTheCookie) {
  FakeXPeer peer(FakeXPeer::SetUp::accept);
  char name[] = "MIT-MAGIC-COOKIE-1";
  char data[] = "0123456789abcdef";
  xcb_auth_info_t auth{18, name, 16, data};
  auto connection = handshake(peer.takeClientEnd(), &auth, steady_clock::now() + kPatience);
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(xcb_connection_has_error(connection->get()), 0);
  EXPECT_EQ(xcb_get_setup(connection->get())->roots_len, 1);
  ASSERT_TRUE(peer.waitForSetUp(kPatience));
  EXPECT_EQ(peer.authName(), "MIT-MAGIC-COOKIE-1");
  EXPECT_EQ(peer.authData(), "0123456789abcdef");
}

TEST(HandshakeTest, AServerThatHangsUpIsAConnectionFailure) {
  std::optional<FakeXPeer> peer(std::in_place, FakeXPeer::SetUp::none);
  UniqueFd client = peer->takeClientEnd();
  peer.reset();  // shuts its end down before answering
  auto connection = handshake(std::move(client), nullptr, steady_clock::now() + kPatience);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message, "the connection failed (socket, pipe or stream error)");
}

TEST(HandshakeTest, ReasonTextIsOnePrintableLine) {
  EXPECT_EQ(reasonText("  No protocol\r\nspecified \x01\xff\n"), "No protocol specified");
  EXPECT_EQ(reasonText(std::string(500, 'x')).size(), 200u);
  EXPECT_EQ(reasonText("\n\n"), "");
}

}  // namespace
}  // namespace vesk

// The watch against fake servers on socket pairs: a server that answers keeps
// its connections, one that stops answering has every held connection cut
// (and says why), a connection let go of is left alone, and a watch ends at
// once when it goes. No display needed.

#include "platform/x11/x11_server_watch.h"

#include <gtest/gtest.h>

#include "fake_x_peer.h"
#include "platform/x11/x11_handshake.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::FakeXPeer;

// Bounds for a test, not figures of the design: a loaded machine stays well inside them.
constexpr milliseconds kPatience{10000};

XcbConnectionPtr connectTo(FakeXPeer& peer) {
  auto connection = handshake(peer.takeClientEnd(), nullptr, steady_clock::now() + kPatience);
  EXPECT_TRUE(connection) << connection.error().message;
  return connection ? std::move(connection).value() : nullptr;
}

// One round trip on c: true when the server answered it.
bool roundTrip(xcb_connection_t* c) {
  XcbReply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return reply != nullptr;
}

std::shared_ptr<XServerWatch> startWatch(FakeXPeer& peer, XServerWatch::Timing timing) {
  auto watch = XServerWatch::start(connectTo(peer), timing, "");
  EXPECT_TRUE(watch);
  return watch ? watch.value() : nullptr;
}

TEST(XServerWatchTest, AServerThatStopsAnsweringHasEveryHeldConnectionCut) {
  FakeXPeer watched(FakeXPeer::SetUp::accept);  // sets up, then never answers
  FakeXPeer held(FakeXPeer::SetUp::accept);
  FakeXPeer released(FakeXPeer::SetUp::accept, FakeXPeer::Requests::roundTripsAnswered);
  FakeXPeer later(FakeXPeer::SetUp::accept, FakeXPeer::Requests::roundTripsAnswered);
  XcbConnectionPtr heldConnection = connectTo(held);
  XcbConnectionPtr releasedConnection = connectTo(released);
  XcbConnectionPtr laterConnection = connectTo(later);
  auto watch = startWatch(watched, {milliseconds(20), milliseconds(200)});
  ASSERT_TRUE(watch && heldConnection && releasedConnection && laterConnection);

  WatchedConnection keep = watch->watch(heldConnection.get());
  { WatchedConnection letGo = watch->watch(releasedConnection.get()); }
  // Waits for a reply that never comes, until the watch gives up on the server.
  const auto start = steady_clock::now();
  EXPECT_FALSE(roundTrip(heldConnection.get()));
  EXPECT_LT(steady_clock::now() - start, kPatience);
  EXPECT_NE(xcb_connection_has_error(heldConnection.get()), 0);
  EXPECT_EQ(XServerWatch::whyCut(heldConnection.get()),
            "the X server stopped answering (no reply within 0.2 s)");

  EXPECT_TRUE(roundTrip(releasedConnection.get()));
  EXPECT_EQ(XServerWatch::whyCut(releasedConnection.get()), std::nullopt);
  // A server found silent is not trusted again: a connection held now is cut at once.
  WatchedConnection tooLate = watch->watch(laterConnection.get());
  EXPECT_FALSE(roundTrip(laterConnection.get()));
}

TEST(XServerWatchTest, AServerThatAnswersKeepsItsConnections) {
  FakeXPeer watched(FakeXPeer::SetUp::accept, FakeXPeer::Requests::roundTripsAnswered);
  FakeXPeer held(FakeXPeer::SetUp::accept, FakeXPeer::Requests::roundTripsAnswered);
  XcbConnectionPtr heldConnection = connectTo(held);
  auto watch = startWatch(watched, {milliseconds(10), milliseconds(5000)});
  ASSERT_TRUE(watch && heldConnection);
  WatchedConnection keep = watch->watch(heldConnection.get());
  // Question after question, each answered: the watch keeps asking.
  EXPECT_TRUE(watched.waitForAnswers(20, kPatience));
  EXPECT_TRUE(roundTrip(heldConnection.get()));
  EXPECT_EQ(XServerWatch::whyCut(heldConnection.get()), std::nullopt);
}

TEST(XServerWatchTest, EndsAtOnceWhileWaitingForAnAnswer) {
  FakeXPeer watched(FakeXPeer::SetUp::accept);
  auto watch = startWatch(watched, {milliseconds(10), milliseconds(60000)});
  ASSERT_TRUE(watch);
  const auto start = steady_clock::now();
  watch.reset();
  EXPECT_LT(steady_clock::now() - start, kPatience);
}

}  // namespace
}  // namespace vesk

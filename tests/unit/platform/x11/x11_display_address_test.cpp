// Display names read as libxcb reads them: where the socket is, which display
// and screen. No display needed.

#include "platform/x11/x11_display_address.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(DisplayAddressTest, ReadsEveryFormOfName) {
  struct Case {
    const char* name;
    bool local;
    const char* host;
    int display;
    int screen;
    // True in this table only for names with nothing before the colon.
    bool tcpFallback;
  };
  // A host after "unix/" is dropped, and "tcp/" with no host is still local. Brackets around an
  // IPv6 address are removed, and the display follows the last colon: "inet6/[::1]:6" gives host
  // "::1" and display 6. A screen that is not named is 0.
  const Case cases[] = {
      {":0", true, "", 0, 0, true},
      {":12.1", true, "", 12, 1, true},
      {"unix:3", true, "", 3, 0, false},
      {"unix/:4", true, "", 4, 0, false},
      {"unix/somehost:2", true, "", 2, 0, false},
      {"tcp/:4", true, "", 4, 0, false},
      {"localhost:5", false, "localhost", 5, 0, false},
      {"tcp/example.org:7.2", false, "example.org", 7, 2, false},
      {"inet6/[::1]:6", false, "::1", 6, 0, false},
      {"10.0.0.2:0", false, "10.0.0.2", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto address = parseDisplayName(c.name);
    ASSERT_TRUE(address) << address.error().message;
    EXPECT_EQ(address->local, c.local);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->display, c.display);
    EXPECT_EQ(address->screen, c.screen);
    EXPECT_EQ(address->tcpFallback, c.tcpFallback);
  }
}

TEST(DisplayAddressTest, SaysWhyANameIsNotOne) {
  // A dot promises a screen number, so ":1." fails while ":1" would not. The last two names are
  // well enough formed to get a reason of their own.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the display name could not be parsed"},
      {"foo", "the display name could not be parsed"},
      {":x", "the display name could not be parsed"},
      {":1.", "the display name could not be parsed"},
      {"host::8", "DECnet displays are not supported"},
      {"udp/host:1", "the protocol udp is not supported"},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    auto address = parseDisplayName(name);
    // An assertion, since error() below is only meaningful when parsing failed.
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().message, why);
  }
}

TEST(DisplayAddressTest, TheLocalSocketIsNamedByTheDisplay) {
  EXPECT_EQ(localSocketPath(0), "/tmp/.X11-unix/X0");
  // A number of several digits goes into the path as plain decimal, without padding.
  EXPECT_EQ(localSocketPath(907), "/tmp/.X11-unix/X907");
}

}  // namespace
}  // namespace vesk

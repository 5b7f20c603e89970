// Finding the cookie for a server by the other end of the socket, in the file
// XAUTHORITY names: this machine's name for a Unix socket or a loopback
// address, and the display number. No display needed.

#include "platform/x11/x11_auth_cookie.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/unique_fd.h"

namespace vesk {
namespace {

// Gives each test its own empty authority file through XAUTHORITY, and puts the variable back
// afterwards.
class AuthCookieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char path[] = "/tmp/vesk-xauth-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = path;
    // Copied into a string before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv("XAUTHORITY")) saved_ = old;
    ::setenv("XAUTHORITY", path_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set is removed again, since an empty value would not be the same as
    // none.
    if (saved_) {
      ::setenv("XAUTHORITY", saved_->c_str(), 1);
    } else {
      ::unsetenv("XAUTHORITY");
    }
    std::remove(path_.c_str());
  }

  // One MIT-MAGIC-COOKIE-1 entry for this machine and the display.
  void addCookie(const std::string& display, const std::string& data) {
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // was cut short.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string name = "MIT-MAGIC-COOKIE-1";
    std::string address = host;
    std::string number = display;
    std::string bytes = data;
    // Xauth holds plain char pointers and lengths, hence the writable local copies, which must
    // live until XauWriteAuth has returned.
    Xauth entry{FamilyLocal,    static_cast<unsigned short>(address.size()),
                address.data(), static_cast<unsigned short>(number.size()),
                number.data(),  static_cast<unsigned short>(name.size()),
                name.data(),    static_cast<unsigned short>(bytes.size()),
                bytes.data()};
    // Appending lets a test call this several times to build up a file with several entries.
    FILE* file = std::fopen(path_.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(XauWriteAuth(file, &entry), 1);
    std::fclose(file);
  }

  std::string path_;
  std::optional<std::string> saved_;
};

// Goes by datalen because the data need not end in a zero byte. A null info becomes "(none)",
// which no test uses as a cookie.
std::string dataOf(XAuthCookie& cookie) {
  const xcb_auth_info_t* info = cookie.info();
  return info ? std::string(info->data, static_cast<std::size_t>(info->datalen)) : "(none)";
}

TEST_F(AuthCookieTest, AUnixSocketFindsThisMachinesCookieForTheDisplay) {
  addCookie("7", "seven-cookie-16b");
  addCookie("8", "eight-cookie-16b");
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // Both ends stay open to the end of the test, so a still has a peer when it is looked up.
  UniqueFd a(ends[0]), b(ends[1]);

  XAuthCookie seven = XAuthCookie::find(a.get(), 7);
  EXPECT_EQ(dataOf(seven), "seven-cookie-16b");
  ASSERT_NE(seven.info(), nullptr);
  EXPECT_EQ(std::string(seven.info()->name, seven.info()->namelen), "MIT-MAGIC-COOKIE-1");
  XAuthCookie eight = XAuthCookie::find(a.get(), 8);
  EXPECT_EQ(dataOf(eight), "eight-cookie-16b");
  // The file has entries for this machine but none for display 9, and another display's cookie
  // must not stand in.
  XAuthCookie nine = XAuthCookie::find(a.get(), 9);
  EXPECT_EQ(dataOf(nine), "(none)");
}

TEST_F(AuthCookieTest, ALoopbackAddressCountsAsThisMachine) {
  addCookie("3", "three-cookie-16b");
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  // The port was left 0 in bind, so the kernel picked one; this reads it back into address for the
  // connect below.
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Completes without an accept, because the kernel queues the connection on the listener.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);

  XAuthCookie three = XAuthCookie::find(client.get(), 3);
  EXPECT_EQ(dataOf(three), "three-cookie-16b");
}

TEST_F(AuthCookieTest, ASocketThatIsNotConnectedPresentsNothing) {
  addCookie("0", "zero-cookie-16by");
  // The file does hold a cookie for display 0, so the null below is due to the missing peer alone.
  UniqueFd lone(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  XAuthCookie none = XAuthCookie::find(lone.get(), 0);
  EXPECT_EQ(none.info(), nullptr);
}

}  // namespace
}  // namespace vesk

/*
 * Looks up the cookie for a socket that is already connected: the peer gives the family and
 * address to search by, the display number narrows the search, and the entry found backs the
 * pointers given to xcb. When the peer or host name cannot be read, the result is an empty cookie,
 * not an error.
 */
#include "platform/x11/x11_auth_cookie.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vesk {
namespace {

constexpr char kCookieScheme[] = "MIT-MAGIC-COOKIE-1";

// xauth files name a server by family and address; a server on this machine
// (a Unix socket or a loopback address) is named by this machine's host name.
struct ServerName {
  unsigned short family = FamilyLocal;
  std::string address;
};

bool serverNameOf(int fd, ServerName& name) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (peer.ss_family == AF_INET) {
    const in_addr& address = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    // The top byte in host order is the network: 0x7F000001 >> 24 is 127, so the default local
    // family stays. Other addresses are kept as their four bytes in network order.
    if ((ntohl(address.s_addr) >> 24) != IN_LOOPBACKNET) {
      name.family = XCB_FAMILY_INTERNET;
      name.address.assign(reinterpret_cast<const char*>(&address), sizeof address);
    }
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
      // A mapped address holds its IPv4 part in the last 4 of its 16 bytes, so it is looked up as
      // plain IPv4 would be.
      const auto* v4 = reinterpret_cast<const unsigned char*>(&address) + 12;
      if (v4[0] != IN_LOOPBACKNET) {
        name.family = XCB_FAMILY_INTERNET;
        name.address.assign(reinterpret_cast<const char*>(v4), 4);
      }
    } else if (!IN6_IS_ADDR_LOOPBACK(&address)) {
      name.family = XCB_FAMILY_INTERNET_6;
      name.address.assign(reinterpret_cast<const char*>(&address), sizeof address);
    }
  } else if (peer.ss_family != AF_UNIX) {
    return false;
  }
  if (name.family == FamilyLocal) {
    char host[256] = {};
    // The last byte stays zero, so a truncated name still ends.
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    name.address = host;
  }
  return true;
}

}  // namespace

XAuthCookie XAuthCookie::find(int fd, int display) {
  XAuthCookie cookie;
  ServerName server;
  if (!serverNameOf(fd, server)) return cookie;
  const std::string number = std::to_string(display);
  char* names[] = {const_cast<char*>(kCookieScheme)};
  int nameLengths[] = {static_cast<int>(std::strlen(kCookieScheme))};
  cookie.entry_.reset(XauGetBestAuthByAddr(
      server.family, static_cast<unsigned short>(server.address.size()), server.address.data(),
      static_cast<unsigned short>(number.size()), number.data(), 1, names, nameLengths));
  if (cookie.entry_) {
    // These pointers borrow from the entry and stay good when the cookie is moved, because the
    // entry itself keeps its place on the heap.
    cookie.info_.namelen = cookie.entry_->name_length;
    cookie.info_.name = cookie.entry_->name;
    cookie.info_.datalen = cookie.entry_->data_length;
    cookie.info_.data = cookie.entry_->data;
  }
  return cookie;
}

}  // namespace vesk

#pragma once
// The authorisation a connection to an X server presents, found as libxcb
// finds it: in the file named by XAUTHORITY (else ~/.Xauthority), by the
// address of the server at the other end of the socket and the display
// number. Only MIT-MAGIC-COOKIE-1, the scheme xauth and display managers use.

#include <X11/Xauth.h>
#include <xcb/xcb.h>

#include <memory>

namespace vesk {

class XAuthCookie {
 public:
  // The cookie for the server connected to fd; none when the file has none.
  static XAuthCookie find(int fd, int display);

  // What xcb_connect_to_fd takes, or nullptr to present nothing; valid while
  // this lives.
  xcb_auth_info_t* info() { return entry_ ? &info_ : nullptr; }

 private:
  struct Deleter {
    void operator()(Xauth* entry) const { XauDisposeAuth(entry); }
  };
  std::unique_ptr<Xauth, Deleter> entry_;
  xcb_auth_info_t info_{};
};

}  // namespace vesk

#include "platform/x11/x11_handshake.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "platform/x11/stderr_capture.h"
#include "platform/x11/x11_connection_error.h"

namespace vesk {
namespace {

// A server's reason is one sentence; anything longer is cut to keep messages readable.
constexpr std::size_t kReasonLimit = 200;

}  // namespace

std::string reasonText(const std::string& said) {
  std::string text;
  bool blank = false;
  for (const char c : said) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7f) {
      blank = !text.empty();
      continue;
    }
    if (blank) text += ' ';
    blank = false;
    text += c;
    if (text.size() >= kReasonLimit) break;
  }
  return text;
}

Result<XcbConnectionPtr> handshake(UniqueFd socket, xcb_auth_info_t* auth,
                                   std::chrono::steady_clock::time_point deadline) {
  // xcb closes its descriptor when the set-up fails; this second one can still
  // shut the socket down without ever meeting a reused descriptor number.
  UniqueFd control(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 3));
  if (!control.valid()) {
    return Error{std::string("the socket could not be kept: ") + std::strerror(errno)};
  }
  auto capture = StderrCapture::start();
  if (!capture) return capture.error();

  std::promise<xcb_connection_t*> finished;
  std::future<xcb_connection_t*> outcome = finished.get_future();
  std::thread setUp;
  try {
    setUp = std::thread(
        [fd = socket.get(), auth, &finished] { finished.set_value(xcb_connect_to_fd(fd, auth)); });
  } catch (const std::system_error& e) {
    return Error{std::string("no thread for the connection set-up: ") + e.what()};
  }
  socket.release();  // xcb's from here on, closed by xcb_disconnect
  pthread_setname_np(setUp.native_handle(), "vesk.xsetup");

  const bool late = outcome.wait_until(deadline) == std::future_status::timeout;
  if (late) ::shutdown(control.get(), SHUT_RDWR);
  setUp.join();
  XcbConnectionPtr connection(outcome.get());
  const std::string said = reasonText((*capture)->taken());
  // Late even if it finished just before the shutdown: its socket is gone.
  if (late) return Error{"the server did not answer the connection set-up in time"};
  if (const int code = xcb_connection_has_error(connection.get())) {
    if (!said.empty()) return Error{"the server refused the connection (" + said + ")"};
    return Error{connectionErrorText(code)};
  }
  return connection;
}

}  // namespace vesk

#include "platform/x11/x11_server_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/poll_timeout.h"
#include "platform/x11/x11_connect.h"
#include "platform/x11/x11_reply_wait.h"

namespace vesk {
namespace {

struct Entry {
  std::string display;
  std::weak_ptr<XServerWatch> watch;
};

// Every watch of the process; a weak hold, so a watch ends with its last connection.
std::mutex& registryMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: threads may still use it at exit
  return *mutex;
}
std::vector<Entry>& registry() {
  static auto* entries = new std::vector<Entry>;
  return *entries;
}

std::string seconds(std::chrono::milliseconds length) {
  const auto ms = length.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

void shutDown(xcb_connection_t* c) { ::shutdown(xcb_get_file_descriptor(c), SHUT_RDWR); }

}  // namespace

// A healthy server answers a round trip in well under a millisecond; asking
// twice a second costs it nothing and keeps the silence limit's clock close.
// A server busy with another client's grab or a burst of drawing may pause for
// a moment, but not for seconds: 3 s of silence means it stopped.
const XServerWatch::Timing XServerWatch::kDefaultTiming{std::chrono::milliseconds(500),
                                                        std::chrono::milliseconds(3000)};

WatchedConnection::WatchedConnection(std::shared_ptr<XServerWatch> watch, xcb_connection_t* c)
    : watch_(std::move(watch)), connection_(c) {}

WatchedConnection::~WatchedConnection() { release(); }

WatchedConnection::WatchedConnection(WatchedConnection&& other) noexcept
    : watch_(std::move(other.watch_)), connection_(std::exchange(other.connection_, nullptr)) {}

WatchedConnection& WatchedConnection::operator=(WatchedConnection&& other) noexcept {
  if (this != &other) {
    release();
    watch_ = std::move(other.watch_);
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

void WatchedConnection::release() {
  if (watch_) watch_->unwatch(connection_);
  watch_.reset();
  connection_ = nullptr;
}

Result<std::shared_ptr<XServerWatch>> XServerWatch::of(
    const std::string& name, std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(registryMutex());
    for (const Entry& entry : registry()) {
      auto watch = entry.watch.lock();
      if (entry.display == name && watch && watch->watching()) return watch;
    }
  }
  // Connecting may take until the deadline: not while holding the registry.
  auto own = connectDisplay(name, deadline);
  if (!own) return own.error();
  return start(std::move(own->connection), kDefaultTiming, name);
}

Result<std::shared_ptr<XServerWatch>> XServerWatch::start(XcbConnectionPtr own, Timing timing,
                                                          const std::string& name) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) {
    return Error{std::string("the X server cannot be watched: ") + std::strerror(errno)};
  }
  std::shared_ptr<XServerWatch> watch(new XServerWatch(std::move(own), timing, std::move(wake)));
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  pthread_setname_np(watch->thread_.native_handle(), "vesk.xwatch");
  // Two threads opening the same display at once may both start one: harmless.
  std::lock_guard lock(registryMutex());
  std::erase_if(registry(), [](const Entry& entry) { return entry.watch.expired(); });
  registry().push_back(Entry{name, watch});
  return watch;
}

XServerWatch::XServerWatch(XcbConnectionPtr own, Timing timing, UniqueFd wake)
    : own_(std::move(own)), timing_(timing), wake_(std::move(wake)) {}

XServerWatch::~XServerWatch() {
  const std::uint64_t one = 1;
  // An eventfd write of 8 bytes only fails when the counter would overflow.
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

WatchedConnection XServerWatch::watch(xcb_connection_t* c) {
  std::lock_guard lock(mutex_);
  held_[c] = silent_;
  if (silent_) shutDown(c);
  return WatchedConnection(shared_from_this(), c);
}

void XServerWatch::unwatch(xcb_connection_t* c) {
  std::lock_guard lock(mutex_);
  held_.erase(c);
}

bool XServerWatch::watching() {
  std::lock_guard lock(mutex_);
  return !ended_;
}

std::optional<std::string> XServerWatch::whyCut(xcb_connection_t* c) {
  std::lock_guard lock(registryMutex());
  for (const Entry& entry : registry()) {
    const auto watch = entry.watch.lock();
    if (!watch) continue;
    std::lock_guard held(watch->mutex_);
    const auto found = watch->held_.find(c);
    if (found != watch->held_.end() && found->second) return watch->reason_;
  }
  return std::nullopt;
}

void XServerWatch::run() {
  xcb_connection_t* c = own_.get();
  ReplyWait wait = ReplyWait::answered;
  while (wait == ReplyWait::answered) {
    // Events go to every client whether asked for or not (MappingNotify): drop them.
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) continue;
    const xcb_get_input_focus_cookie_t question = xcb_get_input_focus(c);
    xcb_flush(c);
    XcbReply<void> reply;
    XcbReply<xcb_generic_error_t> error;
    wait = awaitReply(c, question.sequence, std::chrono::steady_clock::now() + timing_.silenceLimit,
                      wake_.get(), reply, error);
    if (wait == ReplyWait::answered && !pause(timing_.pingInterval)) wait = ReplyWait::woken;
  }
  if (wait == ReplyWait::late) {
    cutAll();
  } else {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
}

bool XServerWatch::pause(std::chrono::milliseconds length) {
  pollfd wake{wake_.get(), POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + length;
  for (;;) {
    const int timeout = pollTimeout(until);
    if (timeout == 0) return true;
    const int ready = ::poll(&wake, 1, timeout);
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) return true;
  }
}

void XServerWatch::cutAll() {
  std::lock_guard lock(mutex_);
  silent_ = true;
  ended_ = true;
  reason_ =
      "the X server stopped answering (no reply within " + seconds(timing_.silenceLimit) + ")";
  for (auto& [c, cut] : held_) {
    shutDown(c);
    cut = true;
  }
}

}  // namespace vesk

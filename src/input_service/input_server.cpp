/*
 * Serves input events to connected recorders from a single loop around poll(). Each pass of run()
 * takes in session changes first, then device events, then the clients' sockets, and new
 * connections last. accept() admits a client through check(), recheckAll() repeats that check for
 * connected ones, and broadcast() sends events through each client's pending buffer. A pass that
 * ends with no clients closes the devices.
 */
#include "input_service/input_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "input/input_wire.h"

namespace vesk {
namespace {

// A recorder that stops reading is dropped rather than held in memory.
constexpr std::size_t kMaxPendingBytes = 1 << 20;
// More recorders than anyone records with at once.
constexpr std::size_t kMaxClients = 64;

std::int64_t nowMs() { return hostNanoseconds() / 1'000'000; }

// A negative timeout means no limit to poll(), so it must lose to a real one: earliest(-1, 500) is
// 500, where a plain minimum would give -1.
int earliest(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

Status InputServer::run(int stopFd) {
  std::int64_t nextRescan = nowMs() + kInputRescanMs;
  std::vector<pollfd> fds;
  std::vector<InputEvent> events;
  for (;;) {
    fds.clear();
    fds.push_back({stopFd, POLLIN, 0});
    fds.push_back({listener_.get(), POLLIN, 0});
    fds.push_back({sessions_.fd(), sessions_.events(), 0});
    // poll() skips a negative descriptor and reports no events for it, so the entry keeps its
    // place and the fixed indexes below stay right.
    fds.push_back({devices_ ? devices_->pollFd() : -1, POLLIN, 0});
    constexpr std::size_t kFirstClient = 4;
    for (const auto& c : clients_) {
      fds.push_back(
          {c->fd.get(), static_cast<short>(POLLIN | (c->pending.empty() ? 0 : POLLOUT)), 0});
    }
    int timeout = sessions_.timeoutMs();
    // An overdue rescan gives 0, not a negative number, which earliest() would take for no limit.
    if (!clients_.empty())
      timeout =
          earliest(timeout, static_cast<int>(std::max<std::int64_t>(0, nextRescan - nowMs())));
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
      return Error{std::string("The input service's loop failed: ") + std::strerror(errno) + "."};
    if (fds[0].revents != 0) return std::nullopt;

    // Comes before the broadcast, so clients that no longer pass the check are gone before this
    // pass's events are sent.
    if (sessions_.process()) recheckAll();
    if (!sessions_.connected()) return Error{"The input service lost the system bus."};

    events.clear();
    if (devices_ && fds[3].revents != 0) devices_->process(events);
    if (!clients_.empty() && nowMs() >= nextRescan) {
      // Devices come and go; a folder that could not be watched is tried again.
      if (devices_) {
        devices_->rescan(events);
      } else {
        openDevicesIfNeeded();
      }
      nextRescan = nowMs() + kInputRescanMs;
    }
    if (!events.empty()) broadcast(events);

    for (std::size_t i = kFirstClient; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Looked up by descriptor, as recheckAll() or broadcast() may have erased clients since fds
      // was built and shifted the positions.
      auto it = std::find_if(clients_.begin(), clients_.end(),
                             [&](const auto& c) { return c->fd.get() == fds[i].fd; });
      if (it == clients_.end()) continue;
      bool keep = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        // A recorder says nothing; readable means it hung up.
        std::array<char, 256> ignored;
        const ssize_t n = ::recv((*it)->fd.get(), ignored.data(), ignored.size(), MSG_DONTWAIT);
        // Only a read that had nothing to give keeps the client; 0 means the peer closed.
        keep = n < 0 && (errno == EAGAIN || errno == EINTR);
        if (n > 0) keep = false;
      }
      if (keep && (fds[i].revents & POLLOUT)) keep = flush(**it);
      if (!keep) clients_.erase(it);
    }
    // Comes after the client loop, so that a new socket reusing a closed one's number is not
    // matched to the old entry in fds.
    if (fds[1].revents & POLLIN) accept();

    // Nobody's input is read while nobody records.
    if (clients_.empty()) devices_.reset();
  }
}

void InputServer::accept() {
  UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.valid()) return;
  auto client = std::make_unique<Client>();
  client->fd = std::move(fd);
  ucred credentials{};
  socklen_t size = sizeof credentials;
  Admission admission;
  if (getsockopt(client->fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) < 0) {
    admission.reason = "the input service could not tell who is asking.";
  } else if (clients_.size() >= kMaxClients) {
    admission.reason = "the input service serves too many recorders already.";
  } else {
    client->pid = credentials.pid;
    client->uid = credentials.uid;
    admission = check(*client);
  }
  if (!admission.admitted) {
    const std::string line = refusedLine(admission.reason);
    (void)::send(client->fd.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return;
  }
  // The devices are open before the recorder hears it is admitted: nothing it
  // does after that is missed.
  if (!devices_) openDevicesIfNeeded();
  // On failure the client is closed on return; devices just opened for it go at the end of the
  // pass in run() if no other client remains.
  if (!send(*client, admittedLine())) return;
  clients_.push_back(std::move(client));
}

Admission InputServer::check(const Client& client) {
  auto lookup = sessions_.lookup(client.pid, client.uid);
  // A failed lookup counts as a refusal, so in recheckAll() it also ends a running stream.
  if (!lookup.ok()) return Admission{false, "logind could not be asked: " + lookup.error().message};
  return admitClient(client.uid, lookup->sessions, lookup->ownSession);
}

void InputServer::recheckAll() {
  std::erase_if(clients_, [&](const std::unique_ptr<Client>& client) {
    Admission admission = check(*client);
    if (admission.admitted) return false;
    // The stream ends the moment the session is no longer the one in front.
    client->pending += closedLine(admission.reason);
    (void)flush(*client);
    return true;
  });
}

void InputServer::broadcast(const std::vector<InputEvent>& events) {
  std::string text;
  for (const auto& e : events) text += eventLine(e);
  std::erase_if(clients_,
                [&](const std::unique_ptr<Client>& client) { return !send(*client, text); });
}

bool InputServer::send(Client& client, const std::string& text) {
  client.pending += text;
  if (client.pending.size() > kMaxPendingBytes) return false;
  return flush(client);
}

bool InputServer::flush(Client& client) {
  while (!client.pending.empty()) {
    const ssize_t n = ::send(client.fd.get(), client.pending.data(), client.pending.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full socket is no failure: the rest stays in pending and run() asks for POLLOUT until it
      // is gone.
      return errno == EAGAIN;
    }
    client.pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

// A failure leaves devices_ null and the clients connected; run() tries again when the next rescan
// is due.
void InputServer::openDevicesIfNeeded() {
  auto opened = InputDevices::open(devicesFolder_);
  if (opened.ok()) {
    devices_ = std::make_unique<InputDevices>(std::move(opened).value());
  } else {
    std::fprintf(stderr, "vesk-input-service: %s\n", opened.error().message.c_str());
  }
}

}  // namespace vesk

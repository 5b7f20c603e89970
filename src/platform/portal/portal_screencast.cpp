#include "platform/portal/portal_screencast.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/portal/portal_request.h"

namespace vesk {
namespace {

constexpr char kDesktopPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kSession[] = "org.freedesktop.portal.Session";
constexpr std::uint32_t kMonitorSource = 1;
constexpr std::uint32_t kCursorMetadata = 4;
// Remembered until the person revokes it, so a later session restores it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Version 4 brought restore tokens.
constexpr std::uint32_t kLeastVersion = 4;
// Calls that show no dialog answer within milliseconds; seconds mean it is stuck.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(10000);

int readPair(sd_bus_message* m, std::optional<PortalStream::Pair>& into) {
  int r = sd_bus_message_enter_container(m, 'v', "(ii)");
  if (r < 0) return r;
  PortalStream::Pair pair;
  if ((r = sd_bus_message_read(m, "(ii)", &pair.a, &pair.b)) < 0) return r;
  into = pair;
  r = sd_bus_message_exit_container(m);
  return r < 0 ? r : 1;
}

int readStreams(sd_bus_message* m, std::vector<PortalStream>& streams) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r < 0) return r;
  r = readStructArray(m, "ua{sv}", [&]() -> int {
    PortalStream stream;
    int read = sd_bus_message_read(m, "u", &stream.node);
    if (read < 0) return read;
    read = readDictionary(m, [&](const std::string& key) -> int {
      if (key == "source_type") return readVariant(m, 'u', &stream.sourceType);
      if (key == "position") return readPair(m, stream.position);
      if (key == "size") return readPair(m, stream.size);
      return 0;
    });
    if (read < 0) return read;
    streams.push_back(stream);
    return 0;
  });
  if (r < 0) return r;
  r = sd_bus_message_exit_container(m);
  return r < 0 ? r : 1;
}

std::string seconds(std::chrono::milliseconds timeout) {
  return std::to_string((timeout.count() + 999) / 1000) + " s";
}

}  // namespace

Result<PortalOffer> readPortalOffer(sd_bus* bus) {
  const std::string what = "The screen-cast portal's properties";
  auto reply = callMethod(
      bus, kPortalDesktop, kDesktopPath, "org.freedesktop.DBus.Properties", "GetAll", what,
      [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kScreenCast); });
  if (!reply) return reply.error();
  PortalOffer offer;
  sd_bus_message* m = reply.value().get();
  const int r = readDictionary(m, [&](const std::string& key) -> int {
    if (key == "version") return readVariant(m, 'u', &offer.version);
    if (key == "AvailableSourceTypes") return readVariant(m, 'u', &offer.sourceTypes);
    if (key == "AvailableCursorModes") return readVariant(m, 'u', &offer.cursorModes);
    return 0;
  });
  if (r < 0) return malformedReply(what, r);
  return offer;
}

Status checkPortalOffer(const PortalOffer& offer) {
  if (offer.version < kLeastVersion) {
    return Error{"The screen-cast portal is version " + std::to_string(offer.version) +
                 ": version 4 or later is needed to remember the choice of screen."};
  }
  if (!(offer.sourceTypes & kMonitorSource)) {
    return Error{"The screen-cast portal offers no monitors to film."};
  }
  if (!(offer.cursorModes & kCursorMetadata)) {
    return Error{"The screen-cast portal cannot give the pointer beside the pictures."};
  }
  return std::nullopt;
}

Result<std::unique_ptr<PortalScreenCast>> PortalScreenCast::start(const Choice& choice) {
  auto bus = openSessionBus();
  if (!bus) return bus.error();
  std::unique_ptr<PortalScreenCast> self(new PortalScreenCast);
  self->bus_ = std::move(bus).value();
  sd_bus* b = self->bus_.get();
  const char* unique = nullptr;
  int r = sd_bus_get_unique_name(b, &unique);
  if (r < 0) return Error{std::string("The session bus gave no name: ") + std::strerror(-r)};
  self->unique_ = unique;

  // Watched before anything is asked, so a portal that goes away at any
  // point is noticed.
  sd_bus_slot* slot = nullptr;
  r = sd_bus_match_signal(b, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameOwnerChanged", &onOwnerChanged, self.get());
  self->owner_.reset(slot);
  if (r < 0) return Error{std::string("The session bus cannot be watched: ") + std::strerror(-r)};

  // The session's path follows from its token: watched for Closed before it exists.
  const std::string sessionToken = newPortalToken();
  self->sessionPath_ = portalSessionPath(self->unique_, sessionToken);
  r = sd_bus_match_signal(b, &slot, kPortalDesktop, self->sessionPath_.c_str(), kSession, "Closed",
                          &onClosed, self.get());
  self->closed_.reset(slot);
  if (r < 0) return Error{std::string("The screen cast cannot be watched: ") + std::strerror(-r)};

  auto created = self->request(
      "CreateSession", "CreateSession",
      [&](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                     "session_handle_token", "s", sessionToken.c_str());
      },
      kAnswerTimeout);
  if (!created) return created.error();

  const char* session = self->sessionPath_.c_str();
  auto selected = self->request(
      "SelectSources", "SelectSources",
      [&](sd_bus_message* m, const std::string& token) {
        if (choice.restoreToken) {
          return sd_bus_message_append(m, "oa{sv}", session, 6, "handle_token", "s", token.c_str(),
                                       "types", "u", choice.sourceTypes, "multiple", "b", 0,
                                       "cursor_mode", "u", kCursorMetadata, "persist_mode", "u",
                                       kPersistUntilRevoked, "restore_token", "s",
                                       choice.restoreToken->c_str());
        }
        return sd_bus_message_append(m, "oa{sv}", session, 5, "handle_token", "s", token.c_str(),
                                     "types", "u", choice.sourceTypes, "multiple", "b", 0,
                                     "cursor_mode", "u", kCursorMetadata, "persist_mode", "u",
                                     kPersistUntilRevoked);
      },
      kAnswerTimeout);
  if (!selected) return selected.error();

  // The dialog, unless the token restores an earlier choice.
  auto started = self->request(
      "Start", "Start",
      [&](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "osa{sv}", session, "", 1, "handle_token", "s",
                                     token.c_str());
      },
      choice.dialogTimeout);
  if (!started) return started.error();
  sd_bus_message* results = started.value().get();
  r = readDictionary(results, [&](const std::string& key) -> int {
    if (key == "streams") return readStreams(results, self->streams_);
    if (key == "restore_token") {
      const char* token = nullptr;
      int read = readVariant(results, 's', &token);
      if (read > 0 && token) self->restoreToken_ = std::string(token);
      return read;
    }
    return 0;
  });
  if (r < 0) return malformedReply("The screen-cast portal (Start)", r);
  if (self->streams_.empty()) return Error{"The screen-cast portal started no stream."};

  const std::string what = "The screen-cast portal (OpenPipeWireRemote)";
  auto remote =
      callMethod(b, kPortalDesktop, kDesktopPath, kScreenCast, "OpenPipeWireRemote", what,
                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "oa{sv}", session, 0); });
  if (!remote) return remote.error();
  int fd = -1;
  if ((r = sd_bus_message_read(remote.value().get(), "h", &fd)) < 0) return malformedReply(what, r);
  // The message owns its descriptor: the session keeps a copy of its own.
  self->remote_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!self->remote_.valid()) {
    return Error{std::string("The PipeWire connection could not be kept: ") + std::strerror(errno)};
  }
  return self;
}

Result<Message> PortalScreenCast::request(
    const char* member, const std::string& what,
    const std::function<int(sd_bus_message*, const std::string&)>& append,
    std::chrono::milliseconds timeout) {
  const std::string fullWhat = "The screen-cast portal (" + what + ")";
  const std::string token = newPortalToken();
  const std::string path = portalRequestPath(unique_, token);
  sd_bus* b = bus_.get();
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(b, &slot, kPortalDesktop, path.c_str(),
                              "org.freedesktop.portal.Request", "Response", &onResponse, this);
  Slot watch(slot);
  if (r < 0) return Error{fullWhat + " cannot be watched: " + std::strerror(-r)};
  response_.reset();
  auto reply = callMethod(b, kPortalDesktop, kDesktopPath, kScreenCast, member, fullWhat,
                          [&](sd_bus_message* m) { return append(m, token); });
  if (!reply) return reply.error();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!response_) {
    // A cancelled dialog may close the session along with its answer: the answer
    // says more.
    Status ended = process();
    if (response_) break;
    if (ended) return *ended;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // The dialog goes away with its request.
      sd_bus_call_method_async(b, nullptr, kPortalDesktop, path.c_str(),
                               "org.freedesktop.portal.Request", "Close", nullptr, nullptr, "");
      sd_bus_flush(b);
      if (timeout > kAnswerTimeout) {
        return Error{"The screen-cast dialog was not answered within " + seconds(timeout) + ".",
                     true};
      }
      return Error{fullWhat + " did not answer within " + seconds(timeout) + "."};
    }
    r = sd_bus_wait(b, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    if (r < 0 && r != -EINTR) {
      return Error{std::string("The session bus could not be waited on: ") + std::strerror(-r)};
    }
  }
  Message response = std::move(response_);
  std::uint32_t code = 2;
  if ((r = sd_bus_message_read(response.get(), "u", &code)) < 0) {
    return malformedReply(fullWhat, r);
  }
  if (Status refused = portalResponseError(code, what)) return *refused;
  return response;
}

PortalScreenCast::~PortalScreenCast() {
  if (bus_ && !sessionPath_.empty() && !ended_) {
    sd_bus_call_method_async(bus_.get(), nullptr, kPortalDesktop, sessionPath_.c_str(), kSession,
                             "Close", nullptr, nullptr, "");
  }
}

int PortalScreenCast::fd() const { return sd_bus_get_fd(bus_.get()); }

short PortalScreenCast::events() const {
  const int events = sd_bus_get_events(bus_.get());
  return static_cast<short>(events < 0 ? 0 : events);
}

std::chrono::steady_clock::time_point PortalScreenCast::deadline() const {
  std::uint64_t usec = 0;
  if (sd_bus_get_timeout(bus_.get(), &usec) < 0 || usec == UINT64_MAX) {
    return std::chrono::steady_clock::time_point::max();
  }
  // sd-bus's times are CLOCK_MONOTONIC, as is steady_clock here.
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(usec));
}

Status PortalScreenCast::process() {
  // Everything that arrived, even past an end, so that an answer sent with it is seen.
  for (;;) {
    int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0 && !ended_) {
      ended_ =
          Error{std::string("The connection to the session bus was lost: ") + std::strerror(-r)};
    }
    if (r <= 0) break;
  }
  return ended_;
}

int PortalScreenCast::onResponse(sd_bus_message* message, void* data, sd_bus_error*) {
  static_cast<PortalScreenCast*>(data)->response_.reset(sd_bus_message_ref(message));
  return 0;
}

int PortalScreenCast::onClosed(sd_bus_message*, void* data, sd_bus_error*) {
  auto* self = static_cast<PortalScreenCast*>(data);
  if (!self->ended_) {
    self->ended_ = Error{
        "The screen-cast portal closed the session: what it filmed is gone, or the sharing was "
        "stopped."};
  }
  return 0;
}

int PortalScreenCast::onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<PortalScreenCast*>(data);
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &before, &after) > 0 &&
      std::strcmp(name, kPortalDesktop) == 0 && (!after || !*after) && !self->ended_) {
    self->ended_ = Error{"The screen-cast portal left the session bus: the screen cast ended."};
  }
  return 0;
}

}  // namespace vesk

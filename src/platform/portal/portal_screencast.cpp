/*
 * Opens one screen-cast session on its own bus connection and follows it until it ends. start()
 * runs CreateSession, SelectSources, Start and OpenPipeWireRemote in that order, all on the
 * session path made up front. The first three go through request(), which subscribes to the
 * answer, makes the call, then loops over process() until the Response is in. takeSignals() sorts
 * what arrived into response_ or ended_. The first reason put in ended_ stays, and process()
 * returns it from then on.
 */
#include "platform/portal/portal_screencast.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/poll_timeout.h"
#include "platform/portal/portal_request.h"

namespace vesk {
namespace {

constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kSession[] = "org.freedesktop.portal.Session";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// Serves both as the bit checkPortalOffer() looks for and as the cursor_mode asked of
// SelectSources.
constexpr std::uint32_t kCursorMetadata = 4;
// Remembered until the person revokes it, so a later session restores it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Version 4 brought restore tokens.
constexpr std::uint32_t kLeastVersion = 4;
// Calls that show no dialog answer within milliseconds; seconds mean it is stuck.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(10000);
// The session's connection is looked at this often even when nothing arrives,
// so a bus that went away entirely is noticed.
constexpr auto kLookInterval = std::chrono::seconds(1);

// Rounds up, so a part of a second is not dropped: 1500 ms gives 2499 / 1000 = 2 s, while 10000 ms
// stays 10 s.
std::string seconds(std::chrono::milliseconds timeout) {
  return std::to_string((timeout.count() + 999) / 1000) + " s";
}

// A key that is missing or holds another type gives nothing, not 0,0, which would be a real
// position.
std::optional<PortalStream::Pair> pairOf(GVariant* properties, const char* key) {
  PortalStream::Pair pair;
  if (!g_variant_lookup(properties, key, "(ii)", &pair.a, &pair.b)) return std::nullopt;
  return pair;
}

std::vector<PortalStream> readStreams(GVariant* results) {
  std::vector<PortalStream> streams;
  // Null when "streams" is missing or of another type; the empty list returned then makes start()
  // fail.
  GVariantPtr list(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!list) return streams;
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  std::uint32_t node = 0;
  GVariant* raw = nullptr;
  while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &raw)) {
    // "@a{sv}" hands out a new reference each round, which this pointer releases.
    GVariantPtr properties(raw);
    PortalStream stream;
    stream.node = node;
    // Without this key the type stays 0, which streamShowsOutput() matches to no output.
    g_variant_lookup(properties.get(), "source_type", "u", &stream.sourceType);
    stream.position = pairOf(properties.get(), "position");
    stream.size = pairOf(properties.get(), "size");
    streams.push_back(stream);
  }
  return streams;
}

// The options every call carries: its handle token, then `more`.
GVariant* options(const std::string& token,
                  const std::function<void(GVariantBuilder*)>& more = nullptr) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (more) more(&builder);
  // The result is a floating reference that the enclosing g_variant_new takes over, so callers do
  // not release it.
  return g_variant_builder_end(&builder);
}

}  // namespace

Result<PortalOffer> readPortalOffer() {
  auto bus = SessionBus::open();
  if (!bus) return bus.error();
  auto reply = bus.value()->call(
      kPortalDesktop, kPortalDesktopPath, "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", kScreenCast), "(a{sv})", "The screen-cast portal's properties");
  if (!reply) return reply.error();
  // The reply is a tuple around one dictionary, hence child 0, which comes with a reference of its
  // own.
  GVariantPtr properties(g_variant_get_child_value(reply.value().get(), 0));
  PortalOffer offer;
  // A property the portal lacks leaves its field at 0, and checkPortalOffer() refuses 0 in each of
  // the three.
  g_variant_lookup(properties.get(), "version", "u", &offer.version);
  g_variant_lookup(properties.get(), "AvailableSourceTypes", "u", &offer.sourceTypes);
  g_variant_lookup(properties.get(), "AvailableCursorModes", "u", &offer.cursorModes);
  return offer;
}

Status checkPortalOffer(const PortalOffer& offer) {
  if (offer.version < kLeastVersion) {
    return Error{"The screen-cast portal is version " + std::to_string(offer.version) +
                 ": version 4 or later is needed to remember the choice of screen."};
  }
  // These fields are bit sets: source types 3 (monitor and window) pass since 3 & 1 is 1, while
  // cursor modes 3 fail below since 3 & 4 is 0.
  if (!(offer.sourceTypes & kPortalMonitorSource)) {
    return Error{"The screen-cast portal offers no monitors to film."};
  }
  if (!(offer.cursorModes & kCursorMetadata)) {
    return Error{"The screen-cast portal cannot give the pointer beside the pictures."};
  }
  return std::nullopt;
}

Result<std::unique_ptr<PortalScreenCast>> PortalScreenCast::start(const Choice& choice) {
  auto bus = SessionBus::open();
  if (!bus) return bus.error();
  // The constructor is private, so make_unique cannot be used. When a later step fails, the early
  // return destroys this object, and its destructor asks the portal to close the session.
  std::unique_ptr<PortalScreenCast> self(new PortalScreenCast);
  self->bus_ = std::move(bus).value();
  SessionBus& b = *self->bus_;

  // Watched before anything is asked, so a portal that goes away at any point
  // is noticed, and the session's end before the session exists (its path
  // follows from its token).
  const std::string sessionToken = newPortalToken();
  self->sessionPath_ = portalSessionPath(b.uniqueName(), sessionToken);
  // The first rule reports owner changes of the portal's name alone, by arg0; the second reports
  // Closed at this session's path alone.
  for (const std::string& rule :
       {std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                    "member='NameOwnerChanged',arg0='") +
            kPortalDesktop + "'",
        std::string("type='signal',interface='") + kSession + "',member='Closed',path='" +
            self->sessionPath_ + "'"}) {
    if (Status failed = b.watch(rule)) return *failed;
  }

  auto created = self->request(
      "CreateSession", "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})", options(token, [&](GVariantBuilder* more) {
                               // Two tokens go out here: handle_token is new for each request and
                               // names its answer's path, while this one must be the token
                               // sessionPath_ was built from, or Closed and the later calls would
                               // miss the session.
                               g_variant_builder_add(more, "{sv}", "session_handle_token",
                                                     g_variant_new_string(sessionToken.c_str()));
                             }));
      },
      kAnswerTimeout);
  if (!created) return created.error();

  const char* session = self->sessionPath_.c_str();
  auto selected = self->request(
      "SelectSources", "SelectSources",
      [&](const std::string& token) {
        return g_variant_new(
            "(o@a{sv})", session, options(token, [&](GVariantBuilder* more) {
              g_variant_builder_add(more, "{sv}", "types",
                                    g_variant_new_uint32(choice.sourceTypes));
              // One source only, as nodeID() hands out just the first stream.
              g_variant_builder_add(more, "{sv}", "multiple", g_variant_new_boolean(FALSE));
              g_variant_builder_add(more, "{sv}", "cursor_mode",
                                    g_variant_new_uint32(kCursorMetadata));
              g_variant_builder_add(more, "{sv}", "persist_mode",
                                    g_variant_new_uint32(kPersistUntilRevoked));
              // Without a saved token the key is left out altogether, and the portal asks the
              // person.
              if (choice.restoreToken) {
                g_variant_builder_add(more, "{sv}", "restore_token",
                                      g_variant_new_string(choice.restoreToken->c_str()));
              }
            }));
      },
      kAnswerTimeout);
  if (!selected) return selected.error();

  // The dialog, unless the token restores an earlier choice.
  auto started = self->request(
      "Start", "Start",
      [&](const std::string& token) {
        return g_variant_new("(os@a{sv})", session, "", options(token));
      },
      choice.dialogTimeout);
  if (!started) return started.error();
  self->streams_ = readStreams(started.value().get());
  const char* restore = nullptr;
  // "&s" only borrows the text from the results, so it is copied into the member before they go.
  if (g_variant_lookup(started.value().get(), "restore_token", "&s", &restore) && restore) {
    self->restoreToken_ = std::string(restore);
  }
  // nodeID() reads the front of this list, so a session without streams must not leave start().
  if (self->streams_.empty()) return Error{"The screen-cast portal started no stream."};

  // Not sent through request(): the descriptor comes back in the method's own reply, with no
  // Response signal to wait for.
  auto remote = b.callForFd(kPortalDesktop, kPortalDesktopPath, kScreenCast, "OpenPipeWireRemote",
                            g_variant_new("(o@a{sv})", session, options(newPortalToken())),
                            "The screen-cast portal (OpenPipeWireRemote)");
  if (!remote) return remote.error();
  self->remote_ = std::move(remote).value();
  return self;
}

// Turns the portal's two-part answer, a reply and a later Response signal, into one blocking call.
// One request is waited for at a time, since requestPath_ and response_ hold only one.
Result<GVariantPtr> PortalScreenCast::request(
    const char* member, const std::string& what,
    const std::function<GVariant*(const std::string&)>& parameters,
    std::chrono::milliseconds timeout) {
  const std::string fullWhat = "The screen-cast portal (" + what + ")";
  const std::string token = newPortalToken();
  requestPath_ = portalRequestPath(bus_->uniqueName(), token);
  response_.reset();
  // The rule is in place before the call, because the portal may answer at once; a Response sent
  // earlier than the rule would be lost and the loop would run to its timeout.
  if (Status failed = bus_->watch(std::string("type='signal',interface='") + kRequest +
                                  "',member='Response',path='" + requestPath_ + "'")) {
    return *failed;
  }
  auto reply = bus_->call(kPortalDesktop, kPortalDesktopPath, kScreenCast, member,
                          parameters(token), "(o)", fullWhat);
  if (!reply) return reply.error();

  // The time counts from the method's reply, so the call itself does not use it up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A cancelled dialog may close the session along with its answer: the
    // answer says more.
    Status ended = process();
    if (response_) break;
    if (ended) return *ended;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // The dialog goes away with its request.
      bus_->send(kPortalDesktop, requestPath_.c_str(), kRequest, "Close", nullptr);
      // The length of the wait tells a dialog from a stuck call: Start's default 60000 ms is above
      // 10000 and reports an unanswered dialog, while the other two pass exactly 10000 and get the
      // plain error below.
      if (timeout > kAnswerTimeout) {
        return Error{"The screen-cast dialog was not answered within " + seconds(timeout) + ".",
                     true};
      }
      return Error{fullWhat + " did not answer within " + seconds(timeout) + "."};
    }
    pollfd fd{bus_->fd(), POLLIN, 0};
    // Sleeps until the nearer of the two times: with 300 ms left it waits 300 ms, otherwise one
    // second at most. A wait cut short by a signal handler (EINTR) just goes round again.
    if (::poll(&fd, 1, pollTimeout(std::min(deadline, now + kLookInterval))) < 0 &&
        errno != EINTR) {
      return Error{std::string("The session bus could not be waited on: ") + std::strerror(errno)};
    }
  }
  requestPath_.clear();
  std::uint32_t code = 2;
  GVariant* raw = nullptr;
  // The format fits because takeSignals() keeps only bodies of type (ua{sv}). The dictionary comes
  // with its own reference, so it outlives the reset of response_ below.
  g_variant_get(response_.get(), "(u@a{sv})", &code, &raw);
  GVariantPtr results(raw);
  response_.reset();
  if (Status refused = portalResponseError(code, what)) return *refused;
  return results;
}

void PortalScreenCast::takeSignals() {
  for (BusMessage& signal : bus_->takeMessages()) {
    // The path check drops answers to other requests, and the type check keeps request() from
    // unpacking a body of another shape.
    if (signal.member == "Response" && signal.path == requestPath_ && signal.body &&
        g_variant_is_of_type(signal.body.get(), G_VARIANT_TYPE("(ua{sv})"))) {
      response_ = std::move(signal.body);
    } else if (signal.member == "Closed" && signal.path == sessionPath_ && !ended_) {
      ended_ = Error{
          "The screen-cast portal closed the session: what it filmed is gone, or the sharing "
          "was stopped."};
    } else if (signal.member == "NameOwnerChanged" && signal.body && !ended_) {
      const char *name = nullptr, *before = nullptr, *after = nullptr;
      g_variant_get(signal.body.get(), "(&s&s&s)", &name, &before, &after);
      // An empty new owner means nobody holds the name any more; a change that leaves an owner
      // does not end the session.
      if (std::strcmp(name, kPortalDesktop) == 0 && !*after) {
        ended_ = Error{"The screen-cast portal left the session bus: the screen cast ended."};
      }
    }
  }
}

PortalScreenCast::~PortalScreenCast() {
  // Once the session has ended or the connection is gone there is nothing left to close.
  if (bus_ && !ended_ && !bus_->closed()) {
    bus_->send(kPortalDesktop, sessionPath_.c_str(), kSession, "Close", nullptr);
  }
}

int PortalScreenCast::fd() const { return bus_->fd(); }

short PortalScreenCast::events() const { return POLLIN; }

// Moves on with each call, one second from now, so a caller that sleeps until it keeps coming back
// to process().
std::chrono::steady_clock::time_point PortalScreenCast::deadline() const {
  return std::chrono::steady_clock::now() + kLookInterval;
}

// Signals are taken before the connection is checked, so a Closed that still arrived is given as
// the reason rather than the lost bus.
Status PortalScreenCast::process() {
  takeSignals();
  if (!ended_ && bus_->closed()) {
    ended_ = Error{"The connection to the session bus was lost: the screen cast ended."};
  }
  return ended_;
}

}  // namespace vesk

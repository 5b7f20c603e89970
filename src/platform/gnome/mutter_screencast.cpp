/*
 * Has mutter record one monitor into a PipeWire stream and holds that recording open as an object.
 * start() creates the session, adds the monitor and starts it, watching each signal before the
 * call that can set it off, then pumps process() until onStreamAdded has stored the node. From
 * then on the holder waits on fd(), events() and deadline() and calls process(), which dispatches
 * the signal handlers. Handlers and process() share ended_: once it holds an error, the session is
 * over and process() reports it.
 */
#include "platform/gnome/mutter_screencast.h"

#include <cstring>

#include "platform/gnome/gnome_session.h"

namespace vesk {
namespace {

constexpr char kSessionInterface[] = "org.gnome.Mutter.ScreenCast.Session";
// Cursor mode "metadata": the pointer travels beside the pictures, never in them.
constexpr std::uint32_t kCursorMetadata = 2;
// mutter names the stream's node once the session runs, within a frame or two.
constexpr auto kNodeTimeout = std::chrono::seconds(5);

// Takes the reply by value so calls can be nested directly, a failed one passing its error
// through. The path read from a message points into that message, so it is copied before the reply
// is released.
Result<std::string> readPath(Result<Message> reply, const std::string& what) {
  if (!reply) return reply.error();
  const char* path = nullptr;
  int r = sd_bus_message_read(reply.value().get(), "o", &path);
  if (r < 0) return malformedReply(what, r);
  return std::string(path);
}

}  // namespace

Result<std::unique_ptr<MutterScreenCast>> MutterScreenCast::start(const std::string& connector) {
  auto bus = openSessionBus();
  if (!bus) return bus.error();
  // The constructor is private, so make_unique cannot be used. The handlers registered below keep
  // this raw address, which stays valid when the unique_ptr is moved to the caller.
  std::unique_ptr<MutterScreenCast> self(new MutterScreenCast);
  self->bus_ = std::move(bus).value();
  sd_bus* b = self->bus_.get();

  // Watched before anything is asked, so a compositor that goes away at any
  // point is noticed.
  sd_bus_slot* slot = nullptr;
  int r =
      sd_bus_match_signal(b, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameOwnerChanged", &onOwnerChanged, self.get());
  self->owner_.reset(slot);
  if (r < 0) return Error{std::string("The session bus cannot be watched: ") + std::strerror(-r)};

  auto session =
      readPath(callMethod(b, kMutterScreenCast, "/org/gnome/Mutter/ScreenCast", kMutterScreenCast,
                          "CreateSession", "GNOME's screen cast (CreateSession)",
                          [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }),
               "GNOME's screen cast (CreateSession)");
  if (!session) return session.error();
  // From here on an early return also stops the session, because the destructor sends Stop as soon
  // as a path is stored.
  self->sessionPath_ = session.value();
  r = sd_bus_match_signal(b, &slot, kMutterScreenCast, self->sessionPath_.c_str(),
                          kSessionInterface, "Closed", &onClosed, self.get());
  self->closed_.reset(slot);
  if (r < 0) return Error{std::string("The screen cast cannot be watched: ") + std::strerror(-r)};

  const char recordWhat[] = "GNOME's screen cast of a monitor (RecordMonitor)";
  auto stream =
      readPath(callMethod(b, kMutterScreenCast, self->sessionPath_.c_str(), kSessionInterface,
                          "RecordMonitor", recordWhat,
                          [&](sd_bus_message* m) {
                            // The 1 counts the dictionary's entries; the key, the variant's type
                            // and its value follow, here "cursor-mode", "u" and 2.
                            return sd_bus_message_append(m, "sa{sv}", connector.c_str(), 1,
                                                         "cursor-mode", "u", kCursorMetadata);
                          }),
               recordWhat);
  if (!stream) return stream.error();
  // This must come before Start: a signal that arrives while Start is still being answered is then
  // queued by sd-bus instead of being missed.
  r = sd_bus_match_signal(b, &slot, kMutterScreenCast, stream.value().c_str(),
                          "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                          &onStreamAdded, self.get());
  self->added_.reset(slot);
  if (r < 0) return Error{std::string("The screen cast cannot be watched: ") + std::strerror(-r)};

  auto started = callMethod(b, kMutterScreenCast, self->sessionPath_.c_str(), kSessionInterface,
                            "Start", "GNOME's screen cast (Start)");
  if (!started) return started.error();

  // One deadline for the whole wait, so unrelated messages cannot prolong it: one that wakes the
  // loop after 4.9 seconds leaves 0.1 for the rest.
  const auto deadline = std::chrono::steady_clock::now() + kNodeTimeout;
  while (!self->haveNode_) {
    // Dispatching comes before waiting, as the signal may already have been read in. A session
    // that mutter closed meanwhile ends the wait here with its own reason, not as a timeout.
    if (Status failed = self->process()) return *failed;
    if (self->haveNode_) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return Error{"GNOME's compositor did not name the screen cast's PipeWire stream in time."};
    }
    r = sd_bus_wait(b, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    // A timeout (0) or an interrupting signal is no failure: the loop goes round and the deadline
    // decides.
    if (r < 0 && r != -EINTR) {
      return Error{std::string("The session bus could not be waited on: ") + std::strerror(-r)};
    }
  }
  return self;
}

MutterScreenCast::~MutterScreenCast() {
  // Without a path no session was made, and with ended_ set the session or the connection is
  // already gone, so there is nothing to stop.
  if (bus_ && !sessionPath_.empty() && !ended_) {
    sd_bus_call_method_async(bus_.get(), nullptr, kMutterScreenCast, sessionPath_.c_str(),
                             kSessionInterface, "Stop", nullptr, nullptr, "");
  }
}

int MutterScreenCast::fd() const { return sd_bus_get_fd(bus_.get()); }

short MutterScreenCast::events() const {
  const int events = sd_bus_get_events(bus_.get());
  // An error from sd-bus becomes 0, since a negative number would be read as a mask of many poll
  // events.
  return static_cast<short>(events < 0 ? 0 : events);
}

std::chrono::steady_clock::time_point MutterScreenCast::deadline() const {
  std::uint64_t usec = 0;
  // UINT64_MAX means that sd-bus has no timeout pending. Converted to signed microseconds it would
  // be -1, a moment long past, and the caller's poll would never sleep.
  if (sd_bus_get_timeout(bus_.get(), &usec) < 0 || usec == UINT64_MAX) {
    return std::chrono::steady_clock::time_point::max();
  }
  // sd-bus's times are CLOCK_MONOTONIC, as is steady_clock here.
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(usec));
}

Status MutterScreenCast::process() {
  for (;;) {
    // One call handles at most one message and returns more than 0 while there may be more, so the
    // loop drains the queue. A failure here replaces a reason that a handler stored earlier.
    int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) {
      ended_ =
          Error{std::string("The connection to the session bus was lost: ") + std::strerror(-r)};
    }
    if (r <= 0 || ended_) break;
  }
  return ended_;
}

int MutterScreenCast::onStreamAdded(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<MutterScreenCast*>(data);
  std::uint32_t node = 0;
  if (sd_bus_message_read(message, "u", &node) > 0) {
    self->nodeID_ = node;
    // A flag of its own marks the arrival, so no value of the node id has to stand for "not yet
    // known".
    self->haveNode_ = true;
  }
  return 0;
}

int MutterScreenCast::onClosed(sd_bus_message*, void* data, sd_bus_error*) {
  auto* self = static_cast<MutterScreenCast*>(data);
  if (!self->ended_) self->ended_ = Error{"GNOME's compositor closed the screen cast."};
  return 0;
}

int MutterScreenCast::onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<MutterScreenCast*>(data);
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  // The bus reports every name that changes hands. An empty new owner under mutter's name means
  // that it left; a name gaining an owner is ignored, and a reason already stored is kept.
  if (sd_bus_message_read(message, "sss", &name, &before, &after) > 0 &&
      std::strcmp(name, kMutterScreenCast) == 0 && (!after || !*after) && !self->ended_) {
    self->ended_ = Error{"GNOME's compositor left the session bus: the screen cast ended."};
  }
  return 0;
}

}  // namespace vesk

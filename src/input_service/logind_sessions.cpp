/*
 * Asks logind over the system bus which sessions a process or its user has, and folds logind's
 * change signals into one flag. open() connects and adds the signal matches, whose callback sets
 * the flag. lookup() finds the object paths of sessions, and facts() reads the properties behind a
 * path. The caller polls with fd(), events() and timeoutMs(), then calls process(), which runs the
 * callbacks, reports the flag and clears it.
 */
#include "input_service/logind_sessions.h"

#include <poll.h>
#include <time.h>

#include <cstring>
#include <string>

namespace vesk {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

// The signal's content is not read: whichever session it concerns, the answer is to check again.
// Returning 0 lets sd-bus pass the message on to other handlers.
int markChanged(sd_bus_message*, void* changed, sd_bus_error*) {
  *static_cast<bool*>(changed) = true;
  return 0;
}

}  // namespace

Result<LogindSessions> LogindSessions::open() {
  auto bus = openSystemBus();
  if (!bus.ok()) return bus.error();
  LogindSessions sessions(std::move(bus).value());
  // Any session's properties (Active above all), and sessions coming and going.
  const char* rules[] = {
      "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.DBus.Properties',"
      "member='PropertiesChanged',path_namespace='/org/freedesktop/login1/session'",
      "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
      "member='SessionRemoved'",
      "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
      "member='SessionNew'",
  };
  for (const char* rule : rules) {
    sd_bus_slot* slot = nullptr;
    // The callback is given the address of the heap-allocated bool, not of a member, so it stays
    // valid when `sessions` is moved out to the caller.
    int r =
        sd_bus_add_match(sessions.bus_.get(), &slot, rule, markChanged, sessions.changed_.get());
    if (r < 0)
      return Error{std::string("Could not watch logind's sessions: ") + std::strerror(-r) + "."};
    sessions.matches_.emplace_back(slot);
  }
  return sessions;
}

Result<SessionFacts> LogindSessions::facts(const char* path) {
  auto reply = callMethod(
      bus_.get(), kLogind, path, "org.freedesktop.DBus.Properties", "GetAll", "logind's session",
      [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kSession); });
  if (!reply.ok()) return reply.error();
  SessionFacts facts;
  sd_bus_message* m = reply->get();
  // The callback answers a negative errno on failure, 0 for a key whose value it left unread, and
  // a positive number once it has consumed the value.
  int r = readDictionary(m, [&](const std::string& key) -> int {
    if (key == "Id") {
      const char* id = nullptr;
      int read = readVariant(m, 's', &id);
      if (read > 0) facts.id = id;
      return read;
    }
    if (key == "Active") {
      int active = 0;
      int read = readVariant(m, 'b', &active);
      facts.active = active != 0;
      return read;
    }
    if (key == "User" || key == "Seat") {
      // Both values are a struct inside the variant: the uid or seat name, then an object path
      // that is read only to get past it.
      int e = sd_bus_message_enter_container(m, 'v', key == "User" ? "(uo)" : "(so)");
      if (e < 0) return e;
      if (key == "User") {
        const char* object = nullptr;
        e = sd_bus_message_read(m, "(uo)", &facts.uid, &object);
      } else {
        const char* seat = nullptr;
        const char* object = nullptr;
        e = sd_bus_message_read(m, "(so)", &seat, &object);
        if (e >= 0) facts.seat = seat;
      }
      if (e < 0) return e;
      e = sd_bus_message_exit_container(m);
      return e < 0 ? e : 1;
    }
    return 0;
  });
  if (r < 0) return malformedReply("logind's session", r);
  return facts;
}

Result<SessionLookup> LogindSessions::lookup(pid_t pid, uid_t uid) {
  SessionLookup lookup;
  auto own = callMethod(bus_.get(), kLogind, kManagerPath, kManager, "GetSessionByPID",
                        "logind's session of the recorder", [&](sd_bus_message* m) {
                          return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(pid));
                        });
  // An error of whatever kind, not just a process without a session, leads on to the user's
  // sessions below.
  if (own.ok()) {
    const char* path = nullptr;
    if (int r = sd_bus_message_read(own->get(), "o", &path); r < 0)
      return malformedReply("logind's session of the recorder", r);
    auto facts = this->facts(path);
    if (!facts.ok()) return facts.error();
    lookup.sessions.push_back(std::move(facts).value());
    lookup.ownSession = true;
    return lookup;
  }
  auto all =
      callMethod(bus_.get(), kLogind, kManagerPath, kManager, "ListSessions", "logind's sessions");
  if (!all.ok()) return all.error();
  // Paths are copied out of the reply, and the sessions are queried only after the whole list has
  // been read.
  std::vector<std::string> paths;
  sd_bus_message* m = all->get();
  int r = readStructArray(m, "susso", [&]() -> int {
    const char* id = nullptr;
    std::uint32_t owner = 0;
    const char* name = nullptr;
    const char* seat = nullptr;
    const char* path = nullptr;
    int read = sd_bus_message_read(m, "susso", &id, &owner, &name, &seat, &path);
    if (read >= 0 && owner == uid) paths.emplace_back(path);
    return read;
  });
  if (r < 0) return malformedReply("logind's sessions", r);
  for (const auto& path : paths) {
    auto facts = this->facts(path.c_str());
    // A session may end between the listing and the question.
    if (facts.ok()) lookup.sessions.push_back(std::move(facts).value());
  }
  // The list may be empty and still be a success: the user has no session, or none whose facts
  // could be read.
  return lookup;
}

int LogindSessions::fd() const { return sd_bus_get_fd(bus_.get()); }

short LogindSessions::events() const {
  // If sd-bus cannot say what it waits for, polling for input still wakes the loop when the bus
  // has something.
  const int e = sd_bus_get_events(bus_.get());
  return static_cast<short>(e < 0 ? POLLIN : e);
}

int LogindSessions::timeoutMs() const {
  std::uint64_t until = 0;
  // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, with UINT64_MAX for no
  // deadline; hence the same clock below.
  if (sd_bus_get_timeout(bus_.get(), &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (until <= nowUs) return 0;
  // Rounded up so that poll does not wake before the deadline: 1500 µs left gives (1500 + 999) /
  // 1000 = 2 ms, where rounding down would give 1.
  return static_cast<int>((until - nowUs + 999) / 1000);
}

bool LogindSessions::process() {
  int r = 0;
  // One call handles a limited step, so it repeats until nothing is left (0) or the bus fails
  // (negative).
  while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
  }
  // A broken connection to the bus: every client is checked again, and fails.
  const bool changed = *changed_ || r < 0;
  *changed_ = false;
  return changed;
}

}  // namespace vesk

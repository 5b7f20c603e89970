#pragma once
// A private connection to the session bus, through GDBus: its handshake waits
// for each answer, which the bus filter of sandboxes (xdg-dbus-proxy)
// requires, where sd-bus's pipelined one is dropped. Method calls are bounded;
// the signals that match the rules added with watch(), and the calls others
// make to an interface given to serve(), are queued as they arrive (on GDBus's
// own thread) and a descriptor becomes readable, so the owner waits for them
// in poll().

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vesk {

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A signal, or a call to a served interface.
struct BusMessage {
  std::string sender;  // the sender's unique name
  std::string path;
  std::string interface;
  std::string member;
  GVariantPtr body;  // null when the signal carries nothing
};

class SessionBus {
 public:
  // Method calls wait this long at most for their reply.
  static constexpr std::chrono::milliseconds kCallTimeout{5000};

  // Connects to the session bus of DBUS_SESSION_BUS_ADDRESS (else
  // $XDG_RUNTIME_DIR/bus). Fails when it cannot be reached.
  static Result<std::unique_ptr<SessionBus>> open();
  // Sends what is queued and closes the connection.
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& uniqueName() const { return unique_; }

  // Calls a method of `destination`; `parameters` (a floating GVariant, taken)
  // may be null. The reply's body, of `replyType`, or the error named after
  // `what` with the bus's reason.
  Result<GVariantPtr> call(const char* destination, const char* path, const char* interface,
                           const char* member, GVariant* parameters, const char* replyType,
                           const std::string& what);
  // The same for a method whose reply is one descriptor ("(h)"): a copy of it.
  Result<UniqueFd> callForFd(const char* destination, const char* path, const char* interface,
                             const char* member, GVariant* parameters, const std::string& what);
  // Calls without waiting for, or wanting, a reply.
  void send(const char* destination, const char* path, const char* interface, const char* member,
            GVariant* parameters);

  // Asks the bus for the signals that match `rule` (a D-Bus match rule).
  Status watch(const std::string& rule);
  // Answers every call to `interface` at once with an empty reply and queues
  // it with the signals: for services that report by calling back, whose
  // calls carry all they say.
  void serve(const std::string& interface);
  // The messages that arrived since the last call, in order.
  std::vector<BusMessage> takeMessages();
  // Readable while messages wait to be taken.
  int fd() const { return wake_.get(); }
  bool closed() const;

 private:
  struct Intake;
  SessionBus() = default;

  GObjectPtr<GDBusConnection> connection_;
  std::string unique_;
  UniqueFd wake_;
  std::shared_ptr<Intake> intake_;
  guint filter_ = 0;
};

}  // namespace vesk

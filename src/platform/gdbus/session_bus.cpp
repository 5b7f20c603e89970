/*
 * Holds a private GDBus connection to the session bus, for blocking calls, calls without an
 * answer, and incoming messages. A filter on GDBus's worker thread copies signals, and calls to
 * the served interface, into the shared Intake and wakes an eventfd. The owner waits on that
 * descriptor and collects the batch with takeMessages. Intake's mutex guards its messages, served
 * name and wake descriptor, which both threads use. Signals that arrive during a blocking call
 * stay queued until they are taken.
 */
#include "platform/gdbus/session_bus.h"

#include <gio/gunixfdlist.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vesk {

// What GDBus's thread hands over: shared, since that thread may still run
// the filter for a moment after it was removed.
struct SessionBus::Intake {
  std::mutex mutex;
  std::vector<BusMessage> messages;
  std::string served;  // the interface whose calls are taken
  int wake = -1;       // the bus's eventfd, valid while the bus is

  // Runs on GDBus's thread for messages in both directions. Returning the message lets GDBus go on
  // handling it; returning null consumes it, and the filter must then drop the reference itself.
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    if (!incoming) return message;
    auto& intake = **static_cast<std::shared_ptr<Intake>*>(data);
    const auto type = g_dbus_message_get_message_type(message);
    const char* interface = g_dbus_message_get_interface(message);
    bool call = false;
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && interface) {
      std::lock_guard lock(intake.mutex);
      // With an empty served name no call is taken, and GDBus handles calls as usual.
      call = !intake.served.empty() && intake.served == interface;
    }
    if (type != G_DBUS_MESSAGE_TYPE_SIGNAL && !call) return message;
    BusMessage signal;
    const char* sender = g_dbus_message_get_sender(message);
    const char* path = g_dbus_message_get_path(message);
    const char* member = g_dbus_message_get_member(message);
    signal.sender = sender ? sender : "";
    signal.path = path ? path : "";
    signal.interface = interface ? interface : "";
    signal.member = member ? member : "";
    // The body belongs to the message, so a reference is taken to keep it after the message is
    // gone.
    if (GVariant* body = g_dbus_message_get_body(message)) signal.body.reset(g_variant_ref(body));
    {
      std::lock_guard lock(intake.mutex);
      intake.messages.push_back(std::move(signal));
      const std::uint64_t one = 1;
      // Written under the lock, so the destructor can't retire the descriptor between the check
      // and the write.
      if (intake.wake >= 0) (void)!::write(intake.wake, &one, sizeof one);
    }
    if (!call) return message;
    // The caller may wait for the answer: it is given here, and the call goes no further.
    if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
      // The reply carries no values; it only tells the caller that the call arrived. Sending just
      // queues it, so GDBus's thread isn't held up.
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                     nullptr);
      g_object_unref(reply);
    }
    g_object_unref(message);
    return nullptr;
  }
};

namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Takes ownership of raw, which may be null.
Error busError(const std::string& what, GError* raw) {
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!error) return Error{what + " failed."};
  // Removes the "GDBus.Error:name:" prefix that GDBus puts before a remote error's message.
  g_dbus_error_strip_remote_error(error.get());
  return Error{what + " failed: " + error->message};
}

gint timeoutMs() { return static_cast<gint>(SessionBus::kCallTimeout.count()); }

}  // namespace

Result<std::unique_ptr<SessionBus>> SessionBus::open() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return busError("Finding the session bus", error);
  std::unique_ptr<SessionBus> self(new SessionBus);
  // A connection of our own: closing it ends whatever the portal keeps for it.
  self->connection_.reset(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  if (!self->connection_) return busError("Connecting to the session bus", error);
  // Losing the bus must not end the process; closed() tells the owner instead.
  g_dbus_connection_set_exit_on_close(self->connection_.get(), FALSE);
  const char* unique = g_dbus_connection_get_unique_name(self->connection_.get());
  self->unique_ = unique ? unique : "";
  self->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!self->wake_.valid()) {
    return Error{std::string("The session bus cannot be waited on: ") + std::strerror(errno)};
  }
  self->intake_ = std::make_shared<Intake>();
  self->intake_->wake = self->wake_.get();
  // The filter gets its own heap-allocated shared_ptr, deleted by the callback once GDBus is done
  // with it, so Intake can outlive this object.
  self->filter_ = g_dbus_connection_add_filter(
      self->connection_.get(), &Intake::filter, new std::shared_ptr<Intake>(self->intake_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Intake>*>(data); });
  return self;
}

SessionBus::~SessionBus() {
  if (!connection_) return;
  if (filter_) g_dbus_connection_remove_filter(connection_.get(), filter_);
  {
    std::lock_guard lock(intake_->mutex);
    // A filter call still running after the removal sees -1 and skips the write, instead of
    // writing to a closed or reused descriptor.
    intake_->wake = -1;  // the descriptor goes with this object
  }
  // Messages queued by send may not have left yet; flushing before the close gets them out.
  g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

Result<GVariantPtr> SessionBus::call(const char* destination, const char* path,
                                     const char* interface, const char* member,
                                     GVariant* parameters, const char* replyType,
                                     const std::string& what) {
  GError* error = nullptr;
  // Blocks until the reply or the timeout. A floating parameters value is consumed by the call, so
  // callers can pass g_variant_new directly. A null replyType accepts a reply of any type;
  // otherwise a mismatch is an error.
  GVariant* reply =
      g_dbus_connection_call_sync(connection_.get(), destination, path, interface, member,
                                  parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs(), nullptr, &error);
  if (!reply) return busError(what, error);
  return GVariantPtr(reply);
}

Result<UniqueFd> SessionBus::callForFd(const char* destination, const char* path,
                                       const char* interface, const char* member,
                                       GVariant* parameters, const std::string& what) {
  GError* error = nullptr;
  GUnixFDList* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection_.get(), destination, path, interface, member, parameters, G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, timeoutMs(), nullptr, &raw, nullptr, &error));
  GObjectPtr<GUnixFDList> fds(raw);
  if (!reply) return busError(what, error);
  // An "h" value is not a descriptor but an index into the list that came with the reply.
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  if (!fds || index < 0) return Error{what + " gave no descriptor."};
  // A copy of our own, close-on-exec; the list closes its own.
  const int fd = g_unix_fd_list_get(fds.get(), index, &error);
  if (fd < 0) return busError(what, error);
  return UniqueFd(fd);
}

void SessionBus::send(const char* destination, const char* path, const char* interface,
                      const char* member, GVariant* parameters) {
  // Without a callback neither the result nor a failure is reported, and the caller doesn't wait.
  g_dbus_connection_call(connection_.get(), destination, path, interface, member, parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs(), nullptr, nullptr, nullptr);
}

// Asks the bus to route messages matching the rule to this connection; the filter then queues the
// signals among them. Rules add up, and nothing here removes one before the connection closes.
Status SessionBus::watch(const std::string& rule) {
  auto added =
      call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
           g_variant_new("(s)", rule.c_str()), nullptr, "Watching the session bus");
  if (!added) return added.error();
  return std::nullopt;
}

// Replaces the interface served before; one is served at a time, and an empty string stops it.
void SessionBus::serve(const std::string& interface) {
  std::lock_guard lock(intake_->mutex);
  intake_->served = interface;
}

std::vector<BusMessage> SessionBus::takeMessages() {
  std::uint64_t drained = 0;
  (void)!::read(wake_.get(), &drained, sizeof drained);
  std::lock_guard lock(intake_->mutex);
  return std::exchange(intake_->messages, {});
}

bool SessionBus::closed() const { return g_dbus_connection_is_closed(connection_.get()); }

}  // namespace vesk

#pragma once
// One session of the desktop's screen-cast portal
// (org.freedesktop.portal.ScreenCast): sources chosen by the person in the
// portal's dialog, or restored without it from a token of an earlier choice,
// filmed into PipeWire streams with the pointer as cursor metadata. PipeWire is
// reached through the connection the portal opens for the session, which shows
// only its streams. The session lives as long as this object and its own
// connection to the session bus; it ends by itself when the portal closes it,
// the portal leaves the bus, or its stream's node goes away.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/gdbus/session_bus.h"
#include "platform/pipewire/screen_cast_session.h"
#include "platform/portal/portal_streams.h"

namespace vesk {

inline constexpr char kPortalDesktop[] = "org.freedesktop.portal.Desktop";

// What the portal offers, read from its properties.
struct PortalOffer {
  std::uint32_t version = 0;
  std::uint32_t sourceTypes = 0;  // 1 monitor, 2 window, 4 virtual
  std::uint32_t cursorModes = 0;  // 1 hidden, 2 embedded, 4 metadata
};

// Reads the ScreenCast interface's properties on the session bus; fails when
// no portal answers.
Result<PortalOffer> readPortalOffer();
// Fails, saying what is missing, unless the portal offers what a recording
// needs: version 4 (restore tokens), monitors, and the pointer as metadata.
Status checkPortalOffer(const PortalOffer& offer);

class PortalScreenCast final : public ScreenCastSession {
 public:
  // Without a token the portal shows its dialog, which a person may take a
  // while to answer: this long at most.
  static constexpr std::chrono::seconds kDialogTimeout{60};

  struct Choice {
    std::uint32_t sourceTypes = kPortalMonitorSource;  // what the dialog offers
    std::optional<std::string> restoreToken;           // a UUID saved from an earlier choice
    std::chrono::milliseconds dialogTimeout = kDialogTimeout;
  };

  // Creates the session, selects sources (with the token, when there is one),
  // starts it (the dialog shows when the token does not restore a choice) and
  // opens its PipeWire connection. Fails with accessRefused set when the
  // dialog is cancelled or not answered in time; otherwise with why.
  static Result<std::unique_ptr<PortalScreenCast>> start(const Choice& choice);
  // Closes the session.
  ~PortalScreenCast() override;
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // The streams the session started, at least one.
  const std::vector<PortalStream>& streams() const { return streams_; }
  // The token that restores this choice next time, when the portal gave one.
  const std::optional<std::string>& restoreToken() const { return restoreToken_; }

  // The session, for the capture of its first stream's node.
  std::uint32_t nodeID() const override { return streams_.front().node; }
  UniqueFd takePipeWireRemote() override { return std::move(remote_); }
  int fd() const override;
  short events() const override;
  std::chrono::steady_clock::time_point deadline() const override;
  Status process() override;

 private:
  PortalScreenCast() = default;

  // Calls a portal method whose answer comes as a Response on its request
  // path, and waits for it until `timeout`: the answer's results (a{sv}).
  // `parameters` makes the call's arguments given the handle token to put
  // among the options.
  Result<GVariantPtr> request(const char* member, const std::string& what,
                              const std::function<GVariant*(const std::string&)>& parameters,
                              std::chrono::milliseconds timeout);
  // Takes the signals that arrived: a Response to the request waited for,
  // the session's end.
  void takeSignals();

  std::unique_ptr<SessionBus> bus_;  // closed last
  std::string sessionPath_;
  std::string requestPath_;  // of the request waited for
  GVariantPtr response_;     // its Response
  std::vector<PortalStream> streams_;
  std::optional<std::string> restoreToken_;
  UniqueFd remote_;
  std::optional<Error> ended_;
};

}  // namespace vesk

#include "platform/portal/portal_capture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/composited_capture.h"
#include "platform/gdbus/session_bus.h"
#include "platform/kde/kwin_windows.h"
#include "platform/portal/portal_screencast.h"
#include "platform/wayland/wayland_connection.h"

namespace vesk {
namespace {

constexpr char kProducer[] = "The screen-cast portal";

std::string sizeText(double width, double height) {
  return std::to_string(std::lround(width)) + "×" + std::to_string(std::lround(height));
}

Result<std::unique_ptr<ScreenCastCapture>> openDisplayCapture(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor, const RestoreTokens& tokens) {
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  const auto& outputs = connection.value()->outputs();
  auto output = std::find_if(outputs.begin(), outputs.end(), [&](const WaylandOutput& o) {
    return o.globalName == filter.display.displayID;
  });
  if (output == outputs.end()) return Error{"The display to film is no longer there."};

  const std::string source = displayTokenSource(output->name);
  PortalScreenCast::Choice choice;
  choice.restoreToken = tokens.load(source);
  auto cast = PortalScreenCast::start(choice);
  if (!cast) return cast.error();
  const PortalStream& stream = cast.value()->streams().front();
  if (!streamShowsOutput(stream, *output)) {
    // A saved choice that restores another screen is of no use: the dialog asks next time.
    if (choice.restoreToken) tokens.forget(source);
    return Error{std::string(kProducer) + " shares " + describeStream(stream) + ", not display " +
                 std::to_string(output->globalName) + ", " + describeOutput(*output) +
                 ", which was asked for."};
  }
  if (const auto& token = cast.value()->restoreToken(); token && token != choice.restoreToken) {
    // A token that cannot be kept costs the next recording a dialog, not this one.
    (void)tokens.save(source, *token);
  }
  // The stream's cursor positions are pixels of the monitor.
  cursor->placeArea(Point{filter.display.bounds.x, filter.display.bounds.y},
                    displayScale(filter.display));
  return ScreenCastCapture::create(std::move(cast).value(), kProducer, configuration,
                                   std::move(cursor));
}

// A window stream is sized to its window and says nothing else of it, so the
// window the person shares is known for the one asked for by its size only.
Result<std::unique_ptr<ScreenCastCapture>> openWindowCapture(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor, const RestoreTokens& tokens) {
  auto offer = readPortalOffer();
  if (!offer) return offer.error();
  if (!(offer.value().sourceTypes & kPortalWindowSource)) {
    return Error{std::string(kProducer) + " offers no windows to film."};
  }
  auto bus = SessionBus::open();
  if (!bus) return bus.error();
  if (!kwinOnBus(*bus.value())) {
    return Error{
        "Windows can be filmed through the screen-cast portal only where KWin lists them."};
  }
  auto windows = readKWinWindows(*bus.value());
  if (!windows) return windows.error();
  std::vector<std::string> open;
  for (const KWinWindow& w : windows.value()) open.push_back(w.uuid);
  tokens.forgetWindowsBut(open);
  auto window =
      std::find_if(windows.value().begin(), windows.value().end(),
                   [&](const KWinWindow& w) { return kwinWindowID(w.uuid) == filter.windowID; });
  if (window == windows.value().end()) return Error{"The window to film is no longer there."};

  const Rect frame = window->frame;
  const double scale = displayScale(filter.display);
  ExpectedSource expected;
  expected.sizes = {
      {int(std::lround(frame.width)), int(std::lround(frame.height))},
      {int(std::lround(frame.width * scale)), int(std::lround(frame.height * scale))}};
  expected.name = "window " + std::to_string(*filter.windowID) + " (" +
                  sizeText(frame.width, frame.height) + ")";
  // What is filmed is the window's part on its display, as the recording was sized.
  const Rect& display = filter.display.bounds;
  const Rect shown = configuration.sourceRect.value_or(
      Rect{frame.x - display.x, frame.y - display.y, frame.width, frame.height});
  expected.part =
      partShown(frame, Rect{display.x + shown.x, display.y + shown.y, shown.width, shown.height});

  const std::string source = windowTokenSource(window->uuid);
  PortalScreenCast::Choice choice;
  choice.sourceTypes = kPortalWindowSource;
  choice.restoreToken = tokens.load(source);
  auto cast = PortalScreenCast::start(choice);
  if (!cast) return cast.error();
  const PortalStream& stream = cast.value()->streams().front();
  const bool sized = !stream.size || fitsExpectedSize(expected, stream.size->a, stream.size->b);
  if (stream.sourceType != kPortalWindowSource || !sized) {
    if (choice.restoreToken) tokens.forget(source);
    return Error{std::string(kProducer) + " shares " + describeStream(stream) + ", not " +
                 expected.name + ", which was asked for."};
  }
  // Kept, or let go, once the first picture shows whether this is the window.
  expected.settled = [tokens, source, restored = choice.restoreToken,
                      token = cast.value()->restoreToken()](bool matched) {
    if (!matched) {
      if (restored) tokens.forget(source);
    } else if (token && token != restored) {
      (void)tokens.save(source, *token);
    }
  };
  // The stream's cursor positions are pixels of the whole window.
  cursor->placeArea(Point{frame.x, frame.y}, scale);
  return ScreenCastCapture::create(std::move(cast).value(), kProducer, configuration,
                                   std::move(cursor), std::move(expected));
}

}  // namespace

Result<std::unique_ptr<ScreenCastCapture>> openPortalCapture(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor, const RestoreTokens& tokens) {
  if (Status refused = checkCompositedCapture(filter, configuration, kProducer)) {
    return *refused;
  }
  if (filter.windowID) return openWindowCapture(filter, configuration, std::move(cursor), tokens);
  return openDisplayCapture(filter, configuration, std::move(cursor), tokens);
}

}  // namespace vesk

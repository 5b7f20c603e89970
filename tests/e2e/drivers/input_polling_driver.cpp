// Runs real input polling, wired as a recording wires it: the 4 ms timer on a
// serial queue, ticks holding the owner weakly, the X11 input state on DISPLAY.
// Arguments: the origin's x and y in global points. Prints {"event":"polling"}
// once the baseline is read, polls until "stop" or the end of input, then
// prints the lists and how far the counters moved as one "lists" line.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "activity/polling_state.h"
#include "base/clock.h"
#include "base/repeating_timer.h"
#include "base/serial_queue.h"
#include "platform/x11/x11_input_state.h"
#include "protocol/output.h"

namespace {

using vesk::Event;

struct Poller {
  vesk::PollingState state;  // the poll queue's
  vesk::InputState& input;
  vesk::HostClock clock;
  vesk::Point origin;

  void tick() { state.poll(input, clock, origin); }
};

Event listsEvent(const vesk::PollingState& state) {
  Event samples = Event::array(), clicks = Event::array();
  for (const auto& s : state.samples) samples.push_back({{"t", s.t}, {"x", s.x}, {"y", s.y}});
  for (const auto& c : state.clicks) {
    clicks.push_back({{"button", c.button},
                      {"down", c.down},
                      {"up", c.up ? Event(*c.up) : Event()},
                      {"x", c.x},
                      {"y", c.y}});
  }
  return {{"event", "lists"},
          {"samples", samples},
          {"clicks", clicks},
          {"keyTimes", state.keyTimes},
          {"scrollTimes", state.scrollTimes}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    vesk::emit({{"event", "error"}, {"message", "usage: input_polling_driver ORIGIN_X ORIGIN_Y"}});
    return 2;
  }
  auto input = vesk::X11InputState::open();
  if (!input) {
    vesk::emit({{"event", "error"}, {"message", input.error().message}});
    return 1;
  }
  auto poller = std::make_shared<Poller>(
      Poller{{}, *input.value(), {}, {std::atof(argv[1]), std::atof(argv[2])}});
  poller->state.readBaseline(*input.value());
  const std::uint32_t keysBefore = poller->state.lastKeyCount;
  const std::uint32_t scrollsBefore = poller->state.lastScrollCount;

  vesk::SerialQueue queue("vesk.input", vesk::QueueLatency::prompt);
  vesk::RepeatingTimer timer(queue, std::chrono::milliseconds(4), [&poller] { poller->tick(); });
  vesk::emit({{"event", "polling"}});

  for (std::string line; std::getline(std::cin, line) && line != "stop";) {
  }
  timer.cancel();
  Event lists;
  queue.sync([&] { lists = listsEvent(poller->state); });
  lists["keyCount"] = static_cast<std::uint32_t>(input.value()->keyDownCount() - keysBefore);
  lists["scrollCount"] = static_cast<std::uint32_t>(input.value()->scrollCount() - scrollsBefore);
  vesk::emit(lists);
  return 0;
}

#pragma once
// What the input service and a recorder say on the service's socket: text
// lines, so a person can read a session with socat.
//   service, first: "vesk-input 1 ok" or "vesk-input 1 refused <reason>"
//   then one line an event: "<CLOCK_MONOTONIC ns> key" | "left-down" |
//     "left-up" | "right-down" | "right-up" | "wheel-v <notches>" | "wheel-h <notches>"
//   and, when it ends the stream itself: "closed <reason>"
// The recorder sends nothing.

#include <string>
#include <string_view>
#include <variant>

#include "input/input_event.h"

namespace vesk {

inline constexpr int kInputWireVersion = 1;

struct WireGreeting {
  bool admitted = false;
  std::string reason;  // why not, when refused
};

struct WireClosed {
  std::string reason;
};

struct WireMalformed {
  std::string line;
};

using WireLine = std::variant<WireGreeting, InputEvent, WireClosed, WireMalformed>;

// Each with its newline.
std::string admittedLine();
std::string refusedLine(std::string_view reason);
std::string closedLine(std::string_view reason);
std::string eventLine(const InputEvent& event);

// One line, without its newline. A greeting of another version is malformed.
WireLine parseWireLine(std::string_view line);

// Hands each complete line at the front of `received` (bytes as they came off the
// socket) to `take`, parsed, and leaves only an unfinished last line in `received`.
// Stops early, leaving the rest, when `take` returns false.
template <class Take>
void takeWireLines(std::string& received, Take&& take) {
  std::size_t start = 0;
  for (auto newline = received.find('\n'); newline != std::string::npos;
       newline = received.find('\n', start)) {
    const WireLine line = parseWireLine(std::string_view(received).substr(start, newline - start));
    start = newline + 1;
    if (!take(line)) break;
  }
  received.erase(0, start);
}

}  // namespace vesk

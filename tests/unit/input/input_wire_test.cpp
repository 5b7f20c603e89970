/*
 * Checks the line protocol that carries input events between two processes, by writing lines and
 * parsing them back. A parsed line is a variant: an event, a greeting, a closing notice or a
 * malformed line. The parser takes a line without its newline, while takeWireLines splits a
 * receive buffer into lines, hands each parsed one to a callback and leaves the rest in the
 * buffer.
 */
#include "input/input_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// Checks the line's ending, then strips it to suit parseWireLine. The line must not be empty,
// since back and pop_back need a character.
std::string withoutNewline(std::string line) {
  EXPECT_EQ(line.back(), '\n');
  line.pop_back();
  return line;
}

TEST(InputWireTest, EveryEventSurvivesTheWire) {
  // The 15-digit time does not fit in 32 bits, so it would come back changed if either side
  // narrowed it.
  const std::vector<InputEvent> events = {
      {1, InputKind::KeyPress, 0},        {123456789012345, InputKind::LeftDown, 0},
      {2, InputKind::LeftUp, 0},          {3, InputKind::RightDown, 0},
      {4, InputKind::RightUp, 0},         {5, InputKind::WheelVertical, -3},
      {6, InputKind::WheelHorizontal, 2},
  };
  for (const auto& e : events) {
    const std::string line = withoutNewline(eventLine(e));
    SCOPED_TRACE(line);
    const WireLine parsed = parseWireLine(line);
    ASSERT_TRUE(std::holds_alternative<InputEvent>(parsed));
    EXPECT_EQ(std::get<InputEvent>(parsed), e);
  }
  EXPECT_EQ(eventLine({42, InputKind::WheelVertical, 1}), "42 wheel-v 1\n");
}

TEST(InputWireTest, GreetingsAndTheEndCarryTheirReasonOnOneLine) {
  const auto admitted = parseWireLine(withoutNewline(admittedLine()));
  ASSERT_TRUE(std::holds_alternative<WireGreeting>(admitted));
  EXPECT_TRUE(std::get<WireGreeting>(admitted).admitted);

  const std::string refused = refusedLine("user 1000 has no\nlogin session.");
  // The only newline is the last character. The one inside the reason has become a space, or the
  // reader would see two lines.
  EXPECT_EQ(refused.find('\n'), refused.size() - 1);
  const auto parsed = parseWireLine(withoutNewline(refused));
  ASSERT_TRUE(std::holds_alternative<WireGreeting>(parsed));
  EXPECT_FALSE(std::get<WireGreeting>(parsed).admitted);
  EXPECT_EQ(std::get<WireGreeting>(parsed).reason, "user 1000 has no login session.");

  const auto closed = parseWireLine(withoutNewline(closedLine("not active")));
  ASSERT_TRUE(std::holds_alternative<WireClosed>(closed));
  EXPECT_EQ(std::get<WireClosed>(closed).reason, "not active");
}

TEST(InputWireTest, AnythingElseIsMalformed) {
  // A wheel needs a nonzero number and a key takes none. The last time is above
  // 9223372036854775807, the largest signed 64-bit value, and is refused rather than wrapped or
  // clamped.
  for (const char* line :
       {"", "key", "12", "12 ", "12 key 3", "12 wheel-v", "12 wheel-v 0", "12 wheel-v x", "x key",
        "-", "12 press", "vesk-input 2 ok", "vesk-input 1 maybe", "99999999999999999999 key"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(std::holds_alternative<WireMalformed>(parseWireLine(line)));
  }
}

TEST(InputWireTest, LinesAreTakenWholeAndAnUnfinishedOneWaits) {
  std::string received = "1 key\n2 left-down\nclosed gone\n3 ke";
  std::vector<std::string> kinds;
  takeWireLines(received, [&](const WireLine& line) {
    kinds.push_back(std::holds_alternative<InputEvent>(line) ? "event" : "closed");
    return true;
  });
  EXPECT_EQ(kinds, (std::vector<std::string>{"event", "event", "closed"}));
  EXPECT_EQ(received, "3 ke");

  // The rest completes the waiting "3 ke", so the buffer now reads "3 key\n4 key\n".
  received += "y\n4 key\n";
  int taken = 0;
  takeWireLines(received, [&](const WireLine& line) {
    EXPECT_EQ(std::get<InputEvent>(line).timeNs, 3);
    ++taken;
    // Returning false ends the loop, but the line just handled is still removed from the buffer;
    // only "4 key" stays for a later call.
    return false;  // stop after the first
  });
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(received, "4 key\n");
}

}  // namespace
}  // namespace vesk

/*
 * Writes and reads the text lines of the input socket. eventLine() and parseWireLine() share the
 * kKinds table, so a kind's name is the same in both directions. Parsing tries the greeting, then
 * the closing line, then an event, and hands back a line that fits none of them as WireMalformed
 * with its text.
 */
#include "input/input_wire.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace vesk {
namespace {

// The trailing space ends the version, so a line starting "vesk-input 10 " does not match; it then
// fails as an event because its first word is no number.
constexpr std::string_view kGreeting = "vesk-input 1 ";

struct KindName {
  InputKind kind;
  std::string_view name;
};
constexpr KindName kKinds[] = {
    {InputKind::KeyPress, "key"},
    {InputKind::LeftDown, "left-down"},
    {InputKind::LeftUp, "left-up"},
    {InputKind::RightDown, "right-down"},
    {InputKind::RightUp, "right-up"},
    {InputKind::WheelVertical, "wheel-v"},
    {InputKind::WheelHorizontal, "wheel-h"},
};

bool isWheel(InputKind kind) {
  return kind == InputKind::WheelVertical || kind == InputKind::WheelHorizontal;
}

// A reason never spans lines: the line is the message's frame.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Succeeds only if the number fills the whole text: "12x", a leading space and a value too large
// for T are refused.
template <class T>
bool parseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string admittedLine() { return std::string(kGreeting) + "ok\n"; }

std::string refusedLine(std::string_view reason) {
  return std::string(kGreeting) + "refused " + oneLine(reason) + "\n";
}

std::string closedLine(std::string_view reason) { return "closed " + oneLine(reason) + "\n"; }

std::string eventLine(const InputEvent& event) {
  std::string line = std::to_string(event.timeNs);
  for (const auto& [kind, name] : kKinds) {
    if (kind == event.kind) {
      line += ' ';
      line += name;
    }
  }
  if (isWheel(event.kind)) line += ' ' + std::to_string(event.notches);
  return line + "\n";
}

WireLine parseWireLine(std::string_view line) {
  if (line.starts_with(kGreeting)) {
    std::string_view rest = line.substr(kGreeting.size());
    if (rest == "ok") return WireGreeting{true, {}};
    if (rest.starts_with("refused ")) return WireGreeting{false, std::string(rest.substr(8))};
    return WireMalformed{std::string(line)};
  }
  if (line.starts_with("closed ")) return WireClosed{std::string(line.substr(7))};

  const auto firstSpace = line.find(' ');
  InputEvent event;
  if (firstSpace == std::string_view::npos ||
      !parseNumber(line.substr(0, firstSpace), event.timeNs))
    return WireMalformed{std::string(line)};
  std::string_view rest = line.substr(firstSpace + 1);
  const auto secondSpace = rest.find(' ');
  // Without a second space the length is npos, and substr then takes all of rest.
  const std::string_view name = rest.substr(0, secondSpace);
  for (const auto& [kind, kindName] : kKinds) {
    if (kindName != name) continue;
    event.kind = kind;
    const bool hasCount = secondSpace != std::string_view::npos;
    // A count must be there for a wheel and absent otherwise: "5 wheel-v" and "5 key 1" are both
    // malformed, "5 wheel-v -2" is not.
    if (isWheel(kind) != hasCount) return WireMalformed{std::string(line)};
    if (hasCount &&
        (!parseNumber(rest.substr(secondSpace + 1), event.notches) || event.notches == 0))
      return WireMalformed{std::string(line)};
    return event;
  }
  return WireMalformed{std::string(line)};
}

}  // namespace vesk

#pragma once
// The event output channel: every word the tool says is one compact JSON
// object on its own line on standard output, keys sorted at every depth.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk {

// An event: a JSON object that always holds the key "event".
using Event = nlohmann::json;

// The line emit writes for an event, without its line feed, or nothing when the
// event cannot be written as JSON (a non-finite number, text that is not UTF-8).
std::optional<std::string> serializeEvent(const Event& event);

// Writes one event line. Safe from any thread; lines never mix. An event that
// cannot be serialised is dropped without a word.
void emit(const Event& event);

// Writes the error event {"code","event":"error","message"} and ends the
// process with status 1. Never returns.
[[noreturn]] void fail(const std::string& code, const std::string& message);

// Ends the process at once with the given status. Nothing is torn down: other
// threads may still be running, and standard output is never buffered here.
[[noreturn]] void exitProcess(int status);

// JSON text of a value with "/" written as "\/", as the event log wants it too.
// Nothing when the value cannot be written as JSON.
std::optional<std::string> compactJson(const nlohmann::json& value);

}  // namespace vesk

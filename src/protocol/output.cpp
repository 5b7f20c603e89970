#include "protocol/output.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/write_all.h"

namespace vesk {
namespace {

bool allNumbersFinite(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      for (const auto& item : value) {
        if (!allNumbersFinite(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Created on first use and never destroyed, so an emit racing with the end of
// the process never meets a destroyed lock.
std::mutex& outLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

std::optional<std::string> compactJson(const nlohmann::json& value) {
  if (!allNumbersFinite(value)) return std::nullopt;
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // A "/" can only stand inside a string in JSON text, so escaping every one is safe.
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::optional<std::string> serializeEvent(const Event& event) {
  // nlohmann's objects are std::maps: keys come out sorted at every depth.
  return compactJson(event);
}

void emit(const Event& event) {
  auto line = serializeEvent(event);
  if (!line) return;
  std::lock_guard lock(outLock());
  // A torn line would corrupt the caller's stream. A failed write means the
  // reader left (SIGPIPE is ignored): the files are finished all the same.
  writeAll(STDOUT_FILENO, line->data(), line->size());
  writeAll(STDOUT_FILENO, "\n", 1);
}

void fail(const std::string& code, const std::string& message) {
  emit(Event{{"event", "error"}, {"code", code}, {"message", message}});
  exitProcess(1);
}

void exitProcess(int status) {
  // _Exit skips static destructors that other threads might still be using.
  std::_Exit(status);
}

}  // namespace vesk

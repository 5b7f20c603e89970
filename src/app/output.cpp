#include "app/output.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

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

// Writes all bytes, retrying after signals and partial writes: a torn line
// would corrupt the caller's stream. A closed pipe ends the process (SIGPIPE).
void writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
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

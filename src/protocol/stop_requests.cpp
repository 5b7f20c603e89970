#include "protocol/stop_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include "protocol/stop_line_scanner.h"

namespace vesk {

void StopRequestStream::yield(StopReason reason) {
  {
    std::lock_guard lock(mutex_);
    reasons_.push_back(std::move(reason));
  }
  arrived_.notify_all();
}

StopReason StopRequestStream::next() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return !reasons_.empty(); });
  StopReason reason = std::move(reasons_.front());
  reasons_.pop_front();
  return reason;
}

namespace {

// Length of the UTF-8 white space or line break that starts at text[i], or 0.
// The set is Unicode's white space: ASCII blanks and breaks, NEL, NBSP, the
// Unicode spaces and separators.
size_t whiteSpaceAt(const std::string& text, size_t i) {
  auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  unsigned char c = byte(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(i + 1) == 0x80) {
    unsigned char d = byte(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string trimmed(const std::string& line) {
  size_t begin = 0;
  while (size_t n = whiteSpaceAt(line, begin)) begin += n;
  // From the end: find the last position not inside trailing white space.
  size_t end = begin;
  size_t i = begin;
  while (i < line.size()) {
    if (size_t n = whiteSpaceAt(line, i)) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return line.substr(begin, end - begin);
}

// One watcher per signal: the handler writes a byte to the signal's pipe (the
// only async-signal-safe way out) and a thread turns each byte into a stop.
// The pipes stay open for the rest of the process.
std::array<std::atomic<int>, 65> signalPipe{};

void onSignal(int signal) {
  int saved = errno;
  if (signal > 0 && signal < static_cast<int>(signalPipe.size())) {
    int fd = signalPipe[signal].load(std::memory_order_relaxed);
    if (fd >= 0) {
      char byte = 1;
      [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
  }
  errno = saved;
}

void watchSignal(int signal, const std::shared_ptr<StopRequestStream>& stream) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // A full pipe must never block the handler; deliveries merge then.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  signalPipe[signal].store(fds[1]);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);

  std::thread([fd = fds[0], stream] {
    char buffer[64];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) stream->yield({StopReason::Kind::signal, {}});
    }
  }).detach();
}

// Reads standard input until a "stop" line or the end of input.
void readStandardInput(const std::shared_ptr<StopRequestStream>& stream) {
  StopLineScanner scanner;
  // Large reads: input that is not a stop line goes by quickly.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stream->yield(
          {scanner.finish() ? StopReason::Kind::stopLine : StopReason::Kind::endOfInput, {}});
      return;
    }
    if (scanner.feed({buffer.data(), static_cast<size_t>(n)})) {
      stream->yield({StopReason::Kind::stopLine, {}});
      return;
    }
  }
}

}  // namespace

bool isStopLine(const std::string& line) { return trimmed(line) == "stop"; }

std::shared_ptr<StopRequestStream> stopRequests() {
  auto stream = std::make_shared<StopRequestStream>();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) watchSignal(signal, stream);
  std::thread([stream] { readStandardInput(stream); }).detach();
  return stream;
}

}  // namespace vesk

/*
 * Checks how events become lines of JSON on standard output, and how a fatal error ends the
 * process. Serialising is tested on returned strings; emit and fail write to fd 1 itself, so those
 * tests run them inside captureStdout and examine the text afterwards.
 */
#include "protocol/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

namespace vesk {
namespace {

TEST(OutputTest, SerialisesCompactWithSortedKeysAtEveryDepth) {
  Event event = {{"event", "list"},
                 {"windows", nlohmann::json::array({{{"title", "a"}, {"id", 7}, {"app", "b"}}})},
                 {"displays", nlohmann::json::array({{{"main", true}, {"scale", 1.5}}})}};
  EXPECT_EQ(
      serializeEvent(event),
      R"({"displays":[{"main":true,"scale":1.5}],"event":"list","windows":[{"app":"b","id":7,"title":"a"}]})");
  EXPECT_EQ(serializeEvent({{"screen", false}, {"event", "permission"}}),
            R"({"event":"permission","screen":false})");
  EXPECT_EQ(serializeEvent({{"event", "done"}, {"kind", 1}, {"displayId", 2}, {"cornerRadius", 3}}),
            R"({"cornerRadius":3,"displayId":2,"event":"done","kind":1})");
}

TEST(OutputTest, EscapesSlashesQuotesAndBackslashes) {
  // A slash is escaped as well, which JSON allows but does not require, in values and in keys
  // alike.
  EXPECT_EQ(serializeEvent({{"event", "done"}, {"dir", "/tmp/a \"b\" \\c"}}),
            R"({"dir":"\/tmp\/a \"b\" \\c","event":"done"})");
  EXPECT_EQ(serializeEvent({{"event", "x"}, {"a/b", "line\nfeed"}}),
            R"({"a\/b":"line\nfeed","event":"x"})");
}

TEST(OutputTest, RejectsWhatJsonCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(serializeEvent({{"event", "x"}, {"v", std::nan("")}}), std::nullopt);
  // The infinity sits inside a nested list: one bad number at any depth rejects the whole event.
  EXPECT_EQ(serializeEvent({{"event", "x"}, {"deep", {{"list", {1.0, -inf}}}}}), std::nullopt);
  // These bytes are not valid UTF-8.
  EXPECT_EQ(serializeEvent({{"event", "x"}, {"title", std::string("\xff\xfe")}}), std::nullopt);
}

// Runs fn with standard output sent to a file; returns what was written.
std::string captureStdout(const std::function<void()>& fn) {
  // A file, unlike a pipe, takes any amount of output without a reader, and the concurrent test
  // writes over 9 MB.
  char path[] = "/tmp/vesk-output-test-XXXXXX";
  int file = mkstemp(path);
  int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  fn();
  // Standard output must be back in place before the file is read and closed.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  // The duplicated descriptor shares its offset with file, which therefore stands at the end of
  // what was written.
  lseek(file, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n;
  while ((n = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(file);
  unlink(path);
  return text;
}

TEST(OutputTest, EmitWritesOneLineAndDropsWhatCannotBeWritten) {
  std::string out = captureStdout([] {
    // Cannot be serialised, so it must leave no trace, not even an empty line.
    emit({{"event", "x"}, {"v", std::nan("")}});
    emit({{"screen", true}, {"event", "permission"}});
  });
  EXPECT_EQ(out, "{\"event\":\"permission\",\"screen\":true}\n");
}

TEST(OutputTest, ConcurrentEmittersProduceWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string payload(3000, 'p');  // long lines make interleaving likely if unguarded
  std::string out = captureStdout([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) emit({{"event", "x"}, {"t", t}, {"i", i}, {"p", payload}});
      });
    }
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  // The number expected next from each thread. Lines of different threads may mix in any order,
  // but within one thread a lost, repeated or swapped line shows up here.
  std::vector<int> next(kThreads, 0);
  while (std::getline(lines, line)) {
    auto event = nlohmann::json::parse(line);
    int t = event["t"];
    EXPECT_EQ(event["i"].get<int>(), next[t]++);  // each thread's lines in its order
    ++count;
  }
  // 8 threads with 400 lines each make 3200.
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(out.back(), '\n');
}

TEST(OutputTest, FailWritesTheErrorLineAndExitsWithOne) {
  std::string out = captureStdout([] {
    pid_t child = fork();
    // Runs in a child because fail ends the process; the child inherits the redirected fd 1, so
    // its line lands in the same file.
    if (child == 0) fail("usage", "record needs --out <dir>");
    int status = 0;
    waitpid(child, &status, 0);
    // Tells a normal exit from death by a signal, for which the exit status would mean nothing.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  });
  EXPECT_EQ(out,
            "{\"code\":\"usage\",\"event\":\"error\",\"message\":\"record needs --out <dir>\"}\n");
}

}  // namespace
}  // namespace vesk

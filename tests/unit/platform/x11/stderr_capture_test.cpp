// Holding what is written to fd 2, and putting fd 2 back as it was. No display
// needed.

#include "platform/x11/stderr_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "stderr_tap.h"

namespace vesk {
namespace {

using testing::StderrTap;

// Writes straight to the descriptor, past any stdio buffer, so the text has reached fd 2 when this
// returns.
void say(const std::string& text) {
  // The result is dropped because a full pipe that does not block makes the write fail, which one
  // test below brings about.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

TEST(StderrCaptureTest, HoldsWhatIsWrittenAndPutsStandardErrorBack) {
  StderrTap tap;
  say("before ");
  {
    auto capture = StderrCapture::start();
    ASSERT_TRUE(capture) << capture.error().message;
    say("held\n");
    EXPECT_EQ((*capture)->taken(), "held\n");
    say("after ");
  }
  // The capture ended with the block above, so this goes to the tap again.
  say("end");
  EXPECT_EQ(tap.written(), "before after end");
}

TEST(StderrCaptureTest, AWriterWithMoreThanThePipeHoldsIsNotBlocked) {
  StderrTap tap;
  auto capture = StderrCapture::start();
  ASSERT_TRUE(capture);
  const std::string chunk(1 << 16, 'x');
  for (int i = 0; i < 16; ++i) say(chunk);  // would block for ever on a blocking pipe
  const std::string held = (*capture)->taken();
  EXPECT_GT(held.size(), 0u);
  // 16 chunks of 65536 bytes make 1 MiB; what does not fit is lost rather than waited for.
  EXPECT_LT(held.size(), 16 * chunk.size());
  EXPECT_EQ(tap.written(), "");
}

TEST(StderrCaptureTest, AClosedStandardErrorIsClosedAgainAfterwards) {
  const int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  std::string held;
  {
    auto capture = StderrCapture::start();
    ASSERT_TRUE(capture);
    say("while closed");
    held = (*capture)->taken();
  }
  // F_GETFD fails on a closed descriptor. This has to be asked before dup2 opens fd 2 again.
  const bool closedAgain = ::fcntl(STDERR_FILENO, F_GETFD) == -1;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(held, "while closed");
  EXPECT_TRUE(closedAgain);
}

}  // namespace
}  // namespace vesk

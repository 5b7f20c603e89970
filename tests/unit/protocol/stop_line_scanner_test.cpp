/*
 * Checks the search for a line reading "stop" in input that arrives in arbitrary pieces. Each case
 * feeds its pieces to a fresh scanner until one reports a stop; if none does, finish decides about
 * a last line without a line feed.
 */
#include "protocol/stop_line_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> pieces;
  bool stopsWhileReading;
  bool stopsAtTheEnd;  // only asked when nothing stopped while reading
};

TEST(StopLineScannerTest, FindsAStopLineInPiecesOfAnySize) {
  // One byte over the limit, so the line is already overlong before anything follows it.
  const std::string overlong(StopLineScanner::kMaxLine + 1, 'x');
  // Exactly at the limit: adding "stop" goes 4 bytes over, while dropping 4 blanks first makes the
  // line fit exactly.
  const std::string blanks(StopLineScanner::kMaxLine, ' ');
  const Case cases[] = {
      {"a stop line", {"stop\n"}, true, false},
      {"split in the word and before the line feed", {"st", "op", "\n"}, true, false},
      {"white space around it", {" \t stop \r\n"}, true, false},
      {"after other lines in one piece", {"hello\nstopp\nstop\n"}, true, false},
      {"other words", {"Stop\n", "stop it\n"}, false, false},
      {"the last line without a line feed", {"x\n", "stop"}, false, true},
      {"an overlong line, then stop", {overlong, "\nstop\n"}, true, false},
      {"an overlong line in small pieces, then stop",
       {overlong.substr(0, 3000), overlong.substr(3000), "\n", "stop\n"},
       true,
       false},
      {"stop at the end of an overlong line is not a stop line",
       {overlong, "stop\n"},
       false,
       false},
      {"stop padded past the limit is not a stop line", {blanks, "stop\n"}, false, false},
      {"stop padded up to the limit still is", {blanks.substr(4), "stop\n"}, true, false},
      {"an overlong last line without a line feed", {overlong, "stop"}, false, false},
      {"nothing", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopLineScanner scanner;
    bool stopped = false;
    for (const auto& piece : c.pieces) {
      // Pieces after the one that stops are not fed.
      if (scanner.feed(piece)) {
        stopped = true;
        break;
      }
    }
    EXPECT_EQ(stopped, c.stopsWhileReading);
    if (!stopped) {
      EXPECT_EQ(scanner.finish(), c.stopsAtTheEnd);
    }
  }
}

}  // namespace
}  // namespace vesk

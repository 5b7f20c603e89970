#pragma once
// Finds a "stop" line in standard input as it arrives, in pieces of any size,
// keeping at most a few KiB of the line being read: a longer line cannot be
// "stop" and is discarded as it comes, so endless input costs no memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

class StopLineScanner {
 public:
  // Longest line still looked at; anything longer, white space included, is not "stop".
  static constexpr std::size_t kMaxLine = 4096;

  // Reads the next piece of input; true once a complete line is "stop".
  bool feed(std::string_view bytes);
  // At the end of input: true when the last line, without its line feed, is "stop".
  bool finish() const;

 private:
  std::string line_;       // the current line so far, while it is short enough
  bool overlong_ = false;  // the current line passed kMaxLine
};

}  // namespace vesk

/*
 * Gathers input pieces into one line buffer and tests a line once its line feed arrives; finish
 * tests an unterminated remainder.
 */
#include "protocol/stop_line_scanner.h"

#include "protocol/stop_requests.h"

namespace vesk {

bool StopLineScanner::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view part = bytes.substr(0, newline);
    if (!overlong_) {
      // Checked before appending, so the buffer never holds more than kMaxLine bytes, however
      // large the piece.
      if (line_.size() + part.size() > kMaxLine) {
        overlong_ = true;
        line_.clear();
        line_.shrink_to_fit();
      } else {
        line_.append(part);
      }
    }
    if (newline == std::string_view::npos) return false;
    if (!overlong_ && isStopLine(line_)) return true;
    line_.clear();
    overlong_ = false;
    bytes.remove_prefix(newline + 1);
  }
  return false;
}

bool StopLineScanner::finish() const { return !overlong_ && !line_.empty() && isStopLine(line_); }

}  // namespace vesk

#pragma once
// Process entry: parses the command line and runs exactly one command, which
// ends the process itself.

#include <string>
#include <vector>

namespace vesk {

class VeskCapture {
 public:
  // words: the process arguments without the program path.
  [[noreturn]] static void main(const std::vector<std::string>& words);
};

}  // namespace vesk

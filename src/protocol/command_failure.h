#pragma once
// A failure that ends a command: the code and message of its "error" event.
// Deeper layers return these; only the command layer hands them to fail().

#include <string>

namespace vesk {

struct CommandFailure {
  std::string code;
  std::string message;

  bool operator==(const CommandFailure&) const = default;
};

}  // namespace vesk

#pragma once
// The parsed options of a command: "--key value" pairs and bare "--key" flags.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk {

struct Args {
  // Every value of every key, in command-line order; a list is never empty.
  std::map<std::string, std::vector<std::string>> values;
  // Keys that were not followed by a value word.
  std::set<std::string> flags;

  Args() = default;
  // Parses the words behind the command word. Words that are neither a key nor
  // a key's value are ignored.
  explicit Args(const std::vector<std::string>& words);

  // The last value given for key, or nothing. Never looks at flags.
  std::optional<std::string> one(const std::string& key) const;
  // All values given for key, in order (empty when none).
  std::vector<std::string> all(const std::string& key) const;
};

}  // namespace vesk

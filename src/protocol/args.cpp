/*
 * Splits command words into keyed values and bare flags in one pass, which the two lookups then
 * read by key without changing anything.
 */
#include "protocol/args.h"

namespace vesk {
namespace {

bool isKeyWord(const std::string& word) { return word.rfind("--", 0) == 0; }

}  // namespace

Args::Args(const std::vector<std::string>& words) {
  size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (!isKeyWord(word)) {
      ++i;
      continue;
    }
    std::string key = word.substr(2);
    // Only a leading "--" makes a key, so "--x -5" stores "-5" as a value, while "--x --y" makes x
    // a flag.
    if (i + 1 < words.size() && !isKeyWord(words[i + 1])) {
      values[key].push_back(words[i + 1]);
      i += 2;
    } else {
      flags.insert(key);
      ++i;
    }
  }
}

std::optional<std::string> Args::one(const std::string& key) const {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> Args::all(const std::string& key) const {
  auto found = values.find(key);
  if (found == values.end()) return {};
  return found->second;
}

}  // namespace vesk

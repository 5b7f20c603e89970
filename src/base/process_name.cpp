/*
 * Looks up a command name in /proc, giving nothing for a pid of 0 or less, a failed open or an
 * empty name.
 */
#include "base/process_name.h"

#include <fstream>
#include <iterator>

#include "base/text_encoding.h"

namespace vesk {

std::optional<std::string> processName(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
  if (!file) return std::nullopt;
  std::string name((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.empty()) return std::nullopt;
  // The kernel cuts comm at 15 bytes, which can split a multi-byte character.
  return repairedUtf8(name);
}

}  // namespace vesk

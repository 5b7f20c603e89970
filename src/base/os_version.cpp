#include "base/os_version.h"

#include <sys/utsname.h>

#include <charconv>

namespace vesk {
namespace {

// Reads the leading decimal number of text and moves text past it and one dot.
int takeNumber(std::string_view& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return 0;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
  } else {
    text = {};
  }
  return value;
}

}  // namespace

OsVersion osVersionFrom(std::string_view systemName, std::string_view release) {
  OsVersion version;
  version.name = std::string(systemName);
  version.major = takeNumber(release);
  version.minor = takeNumber(release);
  return version;
}

OsVersion osVersion() {
  utsname names{};
  if (uname(&names) != 0) return OsVersion{"Linux", 0, 0};
  return osVersionFrom(names.sysname, names.release);
}

}  // namespace vesk

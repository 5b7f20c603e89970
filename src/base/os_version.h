#pragma once
// The operating system's name and version, as the event log and the window
// corner radius want them.

#include <string>
#include <string_view>

namespace vesk {

struct OsVersion {
  std::string name;  // "Linux"
  int major = 0;     // the kernel's major number
  int minor = 0;

  bool operator==(const OsVersion&) const = default;
};

// The running system, from uname.
OsVersion osVersion();

// From uname's system name and release text ("6.1.0-18-amd64" gives 6 and 1);
// a number that cannot be read is 0.
OsVersion osVersionFrom(std::string_view systemName, std::string_view release);

}  // namespace vesk

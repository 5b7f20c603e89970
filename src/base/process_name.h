#pragma once
// The name a process runs under, for applications that do not name themselves.

#include <cstdint>
#include <optional>
#include <string>

namespace vesk {

// The kernel's command name of the process (/proc/<pid>/comm) as valid UTF-8;
// nothing when the process is gone or cannot be read.
std::optional<std::string> processName(int32_t pid);

}  // namespace vesk

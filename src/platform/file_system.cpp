/*
 * Wraps directory creation and removal so that failures come back as POSIX-domain errors naming
 * the path, and success as an empty Status.
 */
#include "platform/file_system.h"

#include <system_error>

namespace vesk {
namespace {

Error systemError(const std::error_code& code, const std::string& what,
                  const std::filesystem::path& path) {
  return Error{kPosixDomain, code.value(), what + " " + path.string() + ": " + code.message()};
}

}  // namespace

Status createDirectories(const std::filesystem::path& directory) {
  std::error_code code;
  std::filesystem::create_directories(directory, code);
  if (code) return systemError(code, "Cannot create the directory", directory);
  return std::nullopt;
}

Status removeItem(const std::filesystem::path& path) {
  std::error_code code;
  if (!std::filesystem::remove(path, code)) {
    // remove() returns false without an error code when nothing was there; that case is reported
    // as a failure too.
    if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
    return systemError(code, "Cannot remove", path);
  }
  return std::nullopt;
}

}  // namespace vesk

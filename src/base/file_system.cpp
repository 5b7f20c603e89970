#include "base/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace vesk {
namespace {

Error systemError(const std::error_code& code, const std::string& what,
                  const std::filesystem::path& path) {
  return Error{what + " " + path.string() + ": " + code.message()};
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
    if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
    return systemError(code, "Cannot remove", path);
  }
  return std::nullopt;
}

}  // namespace vesk

namespace vesk {

std::filesystem::path absoluteDirectory(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::absolute(directory, ignored).lexically_normal();
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

}  // namespace vesk

namespace vesk {
namespace {

Error fileError(const std::string& what, int errorNumber) {
  return Error{what + ": " + std::strerror(errorNumber) + "."};
}

}  // namespace

Status writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path dir = file.parent_path();
  std::string temporary = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(mkstemp(temporary.data()));
  if (!fd.valid()) return fileError("Could not create a file in " + dir.string(), errno);
  auto abandon = [&](const std::string& what) {
    int saved = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    return fileError(what, saved);
  };
  // mkstemp makes the file private; what we write is an ordinary document.
  fchmod(fd.get(), 0644);
  if (!writeAll(fd.get(), bytes.data(), bytes.size()) || fsync(fd.get()) != 0) {
    return abandon("Could not write " + file.string());
  }
  // Closing can report a write that failed late; the descriptor is gone either way.
  if (::close(fd.release()) != 0) return abandon("Could not write " + file.string());
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    return abandon("Could not replace " + file.string());
  }
  // The rename itself must survive a crash too.
  UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) fsync(directory.get());
  return std::nullopt;
}

}  // namespace vesk

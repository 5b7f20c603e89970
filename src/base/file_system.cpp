#include "base/file_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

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

// Six random letters or digits for a temporary name.
std::string randomSuffix() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Still unique enough with O_EXCL and retries: only the name is at stake.
    const auto seed =
        static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(clock());
    for (size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
  return suffix;
}

}  // namespace

UniqueFd openNewFile(const std::filesystem::path& path) {
  // O_EXCL never opens what is already there, links included; the mode
  // goes through the umask, as for any file a user's tools create.
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

Result<UniqueFd> createNewFile(const std::filesystem::path& path) {
  UniqueFd fd = openNewFile(path);
  if (!fd.valid()) return fileError("Could not create " + path.string(), errno);
  return fd;
}

Result<TemporaryFile> createTemporaryFile(const std::filesystem::path& dir,
                                          const std::string& stem) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = dir / ("." + stem + "." + randomSuffix());
    UniqueFd fd = openNewFile(path);
    if (fd.valid()) return TemporaryFile{std::move(fd), std::move(path)};
    if (errno != EEXIST) return fileError("Could not create a file in " + dir.string(), errno);
  }
  return fileError("Could not create a file in " + dir.string(), EEXIST);
}

Status writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                           std::optional<mode_t> mode) {
  const std::filesystem::path dir = file.parent_path();
  auto created = createTemporaryFile(dir, file.filename().string());
  if (!created.ok()) return created.error();
  UniqueFd fd = std::move(created.value().fd);
  const std::string temporary = created.value().path.string();
  auto abandon = [&](const std::string& what) {
    int saved = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    return fileError(what, saved);
  };
  // Set before a byte is written: the file never holds them with a wider mode.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandon("Could not protect " + file.string());
  if (!writeAll(fd.get(), bytes.data(), bytes.size()) || fsync(fd.get()) != 0) {
    return abandon("Could not write " + file.string());
  }
  // Closing can report a write that failed late; the descriptor is gone either way.
  if (::close(fd.release()) != 0) return abandon("Could not write " + file.string());
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    return abandon("Could not replace " + file.string());
  }
  // The rename itself must survive a crash too.
  syncDirectory(dir);
  return std::nullopt;
}

void syncDirectory(const std::filesystem::path& dir) {
  UniqueFd directory(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) fsync(directory.get());
}

}  // namespace vesk

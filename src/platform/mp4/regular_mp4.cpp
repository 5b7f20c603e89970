/*
 * Carries out a plan of writes that turns a fragmented MP4 into a regular one within the same
 * file. The planner reads the file through a callback and returns an ordered list, which is
 * written strictly in that order, with a sync wherever an entry asks for one. Planning writes
 * nothing, so an error there leaves the file alone.
 */
#include "platform/mp4/regular_mp4.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "video/mp4/regular_mp4_plan.h"

namespace vesk {
namespace {

Error systemError(const char* what) {
  return Error{std::string(what) + ": " + std::strerror(errno) + "."};
}

Status writeAll(int fd, const FileWrite& write) {
  std::size_t done = 0;
  // pwrite may take only part of the bytes, so the rest is sent again from offset + done.
  while (done < write.bytes.size()) {
    const ssize_t wrote = ::pwrite(fd, write.bytes.data() + done, write.bytes.size() - done,
                                   static_cast<off_t>(write.offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return systemError("Cannot index the video");
    done += static_cast<std::size_t>(wrote);
  }
  // The sync comes before the caller's next write, which may rely on these bytes being on disk.
  if (write.syncAfter && ::fdatasync(fd) != 0) return systemError("Cannot index the video");
  return std::nullopt;
}

}  // namespace

Status makeRegularMp4(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return systemError("Cannot index the video");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  auto plan =
      planRegularMp4(size, [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
        std::size_t done = 0;
        while (done < into.size()) {
          const ssize_t got = ::pread(fd, into.data() + done, into.size() - done,
                                      static_cast<off_t>(offset + done));
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return systemError("Cannot read the video");
          // The size was taken before planning, so reading nothing here means the file has since
          // shrunk.
          if (got == 0) return Error{"The video ended early."};
          done += static_cast<std::size_t>(got);
        }
        return std::nullopt;
      });
  if (!plan) return plan.error();
  for (std::size_t i = 0; i < plan.value().size(); ++i) {
    if (Status failed = writeAll(fd, plan.value()[i])) {
      // Until the old header is renamed the fragments are the movie: an
      // unfinished index at the end is cut off again.
      if (i == 0) (void)!::ftruncate(fd, static_cast<off_t>(size));
      return failed;
    }
  }
  return std::nullopt;
}

}  // namespace vesk

/*
 * Calls write(2) until nothing is left, moving past what each call took; a size of zero succeeds
 * without a call.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace vesk {

bool writeAll(int fd, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // Trying again after no progress could loop for ever.
    if (written == 0) {
      errno = EIO;
      return false;
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace vesk

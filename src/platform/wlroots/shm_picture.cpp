/*
 * Makes pictures in memory shared with the compositor, and flips them in place. A memfd is sized,
 * mapped here and offered as a pool, from which one buffer covering all of it is cut. The
 * descriptor is closed on return; the mapping stays for as long as someone holds it.
 */
#include "platform/wlroots/shm_picture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace vesk {

SharedMapping::~SharedMapping() { ::munmap(bytes_, size_); }

Result<ShmPicture> makeShmPicture(wl_shm* shm, int width, int height, int stride,
                                  std::uint32_t format) {
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  UniqueFd fd(::memfd_create("vesk-screencopy", MFD_CLOEXEC));
  if (!fd.valid())
    return Error{std::string("Shared memory could not be made: ") + std::strerror(errno)};
  // A new memfd is empty, and touching a mapping beyond the end of its file raises SIGBUS, so it
  // is sized first. A stride of 7680 and 1080 rows need 8294400 bytes.
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return Error{std::string("Shared memory could not be sized: ") + std::strerror(errno)};
  }
  void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (bytes == MAP_FAILED) {
    return Error{std::string("Shared memory could not be mapped: ") + std::strerror(errno)};
  }
  ShmPicture picture;
  // From here on the mapping unmaps itself.
  picture.mapping = std::make_shared<SharedMapping>(static_cast<std::uint8_t*>(bytes), size);
  Proxy<wl_shm_pool> pool(wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(size)),
                          ProxyDeleter<wl_shm_pool>{wl_shm_pool_destroy});
  // The buffer keeps the memory with the compositor; the pool may go at once.
  picture.buffer =
      Proxy<wl_buffer>(wl_shm_pool_create_buffer(pool.get(), 0, width, height, stride, format),
                       ProxyDeleter<wl_buffer>{wl_buffer_destroy});
  picture.width = width;
  picture.height = height;
  picture.stride = stride;
  return picture;
}

// Swaps rows from the outside in, padding included. With 5 rows, 0 and 4 then 1 and 3 change
// places and row 2 stays; heights of 0 or 1 change nothing.
void flipRows(std::uint8_t* bytes, int height, int stride) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = bytes + static_cast<std::size_t>(top) * stride;
    std::uint8_t* b = bytes + static_cast<std::size_t>(bottom) * stride;
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
}

}  // namespace vesk

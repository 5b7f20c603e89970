#pragma once
// Shared memory a Wayland compositor copies pictures into: a memfd mapped
// here and lent to the compositor as a wl_buffer. The mapping outlives the
// buffer for as long as a picture made from it is held.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "platform/wayland/wayland_connection.h"

namespace vesk {

// One mapping of shared memory; unmapped when the last holder lets go.
class SharedMapping {
 public:
  SharedMapping(std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  std::uint8_t* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* bytes_;
  std::size_t size_;
};

struct ShmPicture {
  std::shared_ptr<SharedMapping> mapping;
  Proxy<wl_buffer> buffer;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// A picture of width × height pixels in the given wl_shm format, rows `stride`
// bytes apart. Fails when memory cannot be had.
Result<ShmPicture> makeShmPicture(wl_shm* shm, int width, int height, int stride,
                                  std::uint32_t format);

// Turns a picture upside down in place (a y-inverted copy).
void flipRows(std::uint8_t* bytes, int height, int stride);

}  // namespace vesk

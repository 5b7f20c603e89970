#include "platform/mp4/populated_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace vesk {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

void unmap(void* opaque, uint8_t* data) { ::munmap(data, reinterpret_cast<uintptr_t>(opaque)); }

// Maps `length` bytes (a multiple of the huge page) starting on a huge page:
// maps a huge page more and gives back what lies before and after.
uint8_t* mapAligned(size_t length) {
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(mapped);
  auto* aligned =
      reinterpret_cast<uint8_t*>(roundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
  if (aligned > start) ::munmap(start, static_cast<size_t>(aligned - start));
  const size_t after = static_cast<size_t>(start + length + kHugePage - (aligned + length));
  if (after > 0) ::munmap(aligned + length, after);
  return aligned;
}

}  // namespace

AVBufferRef* allocatePopulatedBuffer(size_t size) {
  const size_t length = roundUp(size, kHugePage);
  uint8_t* bytes = mapAligned(length);
  if (!bytes) return nullptr;
  // Both are requests: without them the memory is still fine, only slower to use first.
  ::madvise(bytes, length, MADV_HUGEPAGE);
  if (::madvise(bytes, length, MADV_POPULATE_WRITE) != 0) std::memset(bytes, 0, length);
  AVBufferRef* buffer = av_buffer_create(
      bytes, size, unmap, reinterpret_cast<void*>(static_cast<uintptr_t>(length)), 0);
  if (!buffer) ::munmap(bytes, length);
  return buffer;
}

}  // namespace vesk

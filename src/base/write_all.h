#pragma once
// Writes every byte to a file descriptor, however the kernel splits the write.

#include <cstddef>

namespace vesk {

// Retries after signals and partial writes; false (with errno set) when the
// descriptor refuses more.
bool writeAll(int fd, const void* bytes, std::size_t size);

}  // namespace vesk

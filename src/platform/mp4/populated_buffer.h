#pragma once
// Memory for pictures that are written as soon as they are allocated.

#include <cstddef>

extern "C" {
#include <libavutil/buffer.h>
}

namespace vesk {

// A reference-counted buffer of `size` bytes whose pages are all in place
// before it is handed out: whole huge pages where the kernel offers them, and
// one system call instead of a page fault for every 4 KiB the first time each
// is touched. In a virtual machine a fault costs tens of microseconds: the
// first frames of a 1920x1080 recording would otherwise spend ~60 ms each on
// faults. Null when the memory cannot be had. Fits av_buffer_pool_init.
AVBufferRef* allocatePopulatedBuffer(size_t size);

}  // namespace vesk

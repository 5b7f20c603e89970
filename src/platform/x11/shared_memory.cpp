#include "platform/x11/shared_memory.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/x11/x11_connection.h"

namespace vesk {
namespace {

Error shmError(const std::string& what) { return Error{what + ": " + std::strerror(errno) + "."}; }

}  // namespace

Result<std::shared_ptr<SharedMemory>> SharedMemory::create(std::size_t size) {
  // Only this user may map it; the X server checks the client's credentials.
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return shmError("No shared memory for the capture");
  void* bytes = ::shmat(id, nullptr, 0);
  if (bytes == reinterpret_cast<void*>(-1)) {
    Error error = shmError("The capture's shared memory cannot be mapped");
    ::shmctl(id, IPC_RMID, nullptr);
    return error;
  }
  return std::shared_ptr<SharedMemory>(
      new SharedMemory(id, static_cast<std::uint8_t*>(bytes), size));
}

SharedMemory::~SharedMemory() {
  release();
  ::shmdt(bytes_);
}

void SharedMemory::release() {
  if (released_) return;
  ::shmctl(id_, IPC_RMID, nullptr);
  released_ = true;
}

void SharedMemory::prefault(std::size_t offset, std::size_t length) const {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t start = offset / page * page;
  const std::size_t end = std::min(offset + length, size_);
  if (start >= end) return;
  // One call instead of a fault per page; kernels before 5.14 lack it.
  if (::madvise(bytes_ + start, end - start, MADV_POPULATE_WRITE) == 0) return;
  volatile const std::uint8_t* bytes = bytes_;
  std::uint8_t sum = 0;
  for (std::size_t at = start; at < end; at += page) sum = sum + bytes[at];
  [[maybe_unused]] volatile std::uint8_t kept = sum;
}

Result<std::unique_ptr<ShmAttachment>> ShmAttachment::attach(xcb_connection_t* c,
                                                             const SharedMemory& memory) {
  const xcb_shm_seg_t id = xcb_generate_id(c);
  if (xcb_connection_has_error(c)) return connectionLost(c);
  XcbReply<xcb_generic_error_t> refused(
      xcb_request_check(c, xcb_shm_attach_checked(c, id, static_cast<uint32_t>(memory.id()), 0)));
  if (xcb_connection_has_error(c)) return connectionLost(c);
  if (refused) {
    return Error{"The X server cannot map the capture's shared memory (X error " +
                 std::to_string(refused->error_code) + ")."};
  }
  return std::unique_ptr<ShmAttachment>(new ShmAttachment(c, id));
}

ShmAttachment::~ShmAttachment() {
  // Nothing to do on a broken connection: the server has dropped it already.
  if (xcb_connection_has_error(connection_)) return;
  xcb_shm_detach(connection_, id_);
  xcb_flush(connection_);
}

}  // namespace vesk

#pragma once
// System V shared memory for MIT-SHM: a segment mapped into this process, and
// the X server's attachment of it on one connection. Each has one owner that
// lets it go on every path.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"

namespace vesk {

// A segment of our own, mapped for as long as any owner holds it. The segment
// is removed from the system once no process has it mapped any more.
class SharedMemory {
 public:
  static Result<std::shared_ptr<SharedMemory>> create(std::size_t size);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  int id() const { return id_; }
  std::uint8_t* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

  // Nobody else will attach it: the system frees it when the last mapping goes.
  void release();

  // Gives the pages of bytes [offset, offset + length) their memory now, so
  // that later readers and writers in this process take no page faults there.
  void prefault(std::size_t offset, std::size_t length) const;

 private:
  SharedMemory(int id, std::uint8_t* bytes, std::size_t size)
      : id_(id), bytes_(bytes), size_(size) {}

  int id_;
  std::uint8_t* bytes_;
  std::size_t size_;
  bool released_ = false;
};

// The server's mapping of a segment, for the requests of one connection.
// Detached when this goes; closing the connection detaches it as well.
class ShmAttachment {
 public:
  // Asks the server to map the segment and waits for its answer.
  static Result<std::unique_ptr<ShmAttachment>> attach(xcb_connection_t* c,
                                                       const SharedMemory& memory);
  ~ShmAttachment();
  ShmAttachment(const ShmAttachment&) = delete;
  ShmAttachment& operator=(const ShmAttachment&) = delete;

  xcb_shm_seg_t id() const { return id_; }

 private:
  ShmAttachment(xcb_connection_t* c, xcb_shm_seg_t id) : connection_(c), id_(id) {}

  xcb_connection_t* connection_;  // outlives the attachment
  xcb_shm_seg_t id_;
};

}  // namespace vesk

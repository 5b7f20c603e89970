#pragma once
// A new file of our own as libavformat's output: our descriptor, opened so it
// never follows a link nor writes over an existing item, behind an
// AVIOContext whose callbacks write and seek on it. The descriptor stays ours,
// so the caller can flush what libavformat wrote all the way to the disk.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/libav/av_handles.h"

namespace vesk {

class FdOutput {
 public:
  // Creates `path` with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less the umask.
  static Result<std::unique_ptr<FdOutput>> create(const std::filesystem::path& path);
  // Writes through `fd`, a new file of our own opened for writing.
  static Result<std::unique_ptr<FdOutput>> adopt(UniqueFd fd);
  ~FdOutput();
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  // The context to put in AVFormatContext::pb; it stays ours (AVFMT_FLAG_CUSTOM_IO).
  AVIOContext* context() { return context_; }

  // Hands what libavformat buffered to the kernel, then waits until the
  // kernel has it on disk. An error is an AVERROR.
  int flushToDisk();

  // The descriptor, open for reading and writing, for work on the file once
  // libavformat is done with it (flushed).
  int descriptor() const { return fd_.get(); }

  // Flushes, syncs and closes the descriptor; an AVERROR of the first failure, else 0.
  int close();

 private:
  explicit FdOutput(UniqueFd fd);
  // libavformat 5.1 declares the bytes mutable, though it never changes them.
  static int writePacket(void* opaque, uint8_t* bytes, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);

  UniqueFd fd_;
  AVIOContext* context_ = nullptr;
};

}  // namespace vesk

/*
 * Connects an AVIOContext to a file descriptor: libavformat fills the context's buffer, and the
 * callbacks pass its writes and seeks to the descriptor. The context holds a raw pointer to its
 * FdOutput, which therefore lives on the heap and cannot be copied. Destruction does not flush, so
 * close has to come first for buffered bytes to reach the file.
 */
#include "platform/mp4/fd_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_system.h"
#include "base/write_all.h"
#include "platform/libav/av_error.h"

namespace vesk {
namespace {

// libavformat's own default: large enough that a fragment goes out in few writes.
constexpr int kBufferBytes = 32 * 1024;

}  // namespace

Result<std::unique_ptr<FdOutput>> FdOutput::create(const std::filesystem::path& path) {
  UniqueFd fd = openNewFile(path);
  if (!fd.valid()) return avError(AVERROR(errno), "Cannot create " + path.string());
  return adopt(std::move(fd));
}

Result<std::unique_ptr<FdOutput>> FdOutput::adopt(UniqueFd fd) {
  std::unique_ptr<FdOutput> output(new FdOutput(std::move(fd)));
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer) return avError(AVERROR(ENOMEM), "Cannot write the video");
  output->context_ = avio_alloc_context(buffer, kBufferBytes, 1, output.get(), nullptr,
                                        &FdOutput::writePacket, &FdOutput::seek);
  // The context takes over the buffer only when it was created; until then it is still ours to
  // free. The descriptor closes with `output`.
  if (!output->context_) {
    av_free(buffer);
    return avError(AVERROR(ENOMEM), "Cannot write the video");
  }
  return output;
}

FdOutput::FdOutput(UniqueFd fd) : fd_(std::move(fd)) {}

FdOutput::~FdOutput() {
  // Freed through the context, because libavformat may have replaced the buffer allocated in
  // adopt, and avio_context_free leaves it alone.
  if (context_) av_freep(&context_->buffer);
  avio_context_free(&context_);
}

int FdOutput::writePacket(void* opaque, uint8_t* bytes, int size) {
  auto* self = static_cast<FdOutput*>(opaque);
  if (!writeAll(self->fd_.get(), bytes, static_cast<size_t>(size))) return AVERROR(errno);
  return size;
}

int64_t FdOutput::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<FdOutput*>(opaque);
  // A question about the file's size, not a move: the offset must stay where it is.
  if (whence & AVSEEK_SIZE) {
    struct stat status {};
    if (fstat(self->fd_.get(), &status) != 0) return AVERROR(errno);
    return status.st_size;
  }
  // AVSEEK_FORCE is libavformat's own flag and would make whence invalid for lseek.
  const off_t at = lseek(self->fd_.get(), offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

int FdOutput::flushToDisk() {
  avio_flush(context_);
  // avio_flush returns nothing; a failed write, even an earlier one, shows only in the context's
  // error field.
  if (context_->error < 0) return context_->error;
  if (fdatasync(fd_.get()) != 0) return AVERROR(errno);
  return 0;
}

int FdOutput::close() {
  // A second call finds the descriptor released and reports success.
  if (!fd_.valid()) return 0;
  int code = flushToDisk();
  // Closing can report a write that failed late; the descriptor is gone either way.
  if (::close(fd_.release()) != 0 && code >= 0) code = AVERROR(errno);
  return code;
}

}  // namespace vesk

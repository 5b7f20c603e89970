/*
 * Salvages the playable start of a recording that was cut short. repair() first measures how far
 * whole boxes reach, then lets libav read the file and copies its packets, still encoded, to a
 * temporary file beside it. Copying stops at the first packet that is not usable. The copy is
 * renamed over the recording only once it has been closed without error, so an earlier failure
 * leaves the recording as it was. Finding nothing to save is a success with zero frames.
 */
#include "platform/mp4/mp4_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "base/file_system.h"
#include "base/unique_fd.h"
#include "platform/libav/av_error.h"
#include "platform/mp4/fd_output.h"
#include "platform/mp4/mp4_boxes.h"
#include "platform/mp4/mp4_file.h"

namespace vesk {
namespace {

struct InputContextDeleter {
  // avformat_close_input nulls the pointer it is given; here that is only the local parameter.
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

Error systemError(const std::string& what, int errorNumber) {
  return Error{what + ": " + std::strerror(errorNumber) + "."};
}

// How far the file holds whole boxes; a link is never followed.
Result<TopLevelBoxes> scan(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return systemError("Cannot read " + file.string(), errno);
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return systemError("Cannot read " + file.string(), errno);
  // Checked on the open descriptor, so the answer is about the same file that is read below.
  if (!S_ISREG(status.st_mode)) return Error{file.string() + " is not a regular file."};
  return scanTopLevelBoxes(status.st_size, [&](int64_t offset, std::span<uint8_t> into) {
    const ssize_t got = pread(fd.get(), into.data(), into.size(), offset);
    // A failed read is passed on as zero bytes: the scanner gets no error, only less data than it
    // asked for.
    return got < 0 ? size_t{0} : static_cast<size_t>(got);
  });
}

// A file whose copy fails is removed with its partial contents.
struct PartialFile {
  std::filesystem::path path;
  ~PartialFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Mp4Repair::Mp4Repair() {
  // The tool never writes to standard error; libav would log there.
  av_log_set_level(AV_LOG_QUIET);
}

Result<RepairedVideo> Mp4Repair::repair(const std::filesystem::path& file) {
  auto boxes = scan(file);
  if (!boxes.ok()) return boxes.error();
  if (!boxes.value().hasMovie) return RepairedVideo{0};

  const std::string name = file.string();
  AVFormatContext* raw = nullptr;
  // On failure libav frees the context itself and leaves raw null, so ownership is taken only
  // afterwards.
  if (int code = avformat_open_input(&raw, name.c_str(), av_find_input_format("mp4"), nullptr);
      code < 0) {
    return avError(code, "Cannot read " + name);
  }
  InputContextPtr input(raw);
  if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_id != AV_CODEC_ID_H264) {
    return Error{name + " is not a recording of ours."};
  }
  const AVStream& stream = *input->streams[0];

  // The same directory means the same file system, which rename() needs to replace the file in one
  // step.
  auto temporary = createTemporaryFile(file.parent_path(), file.filename().string());
  if (!temporary.ok()) return temporary.error();
  // Declared before output and copy, so it is destroyed after them on every early return.
  PartialFile partial{temporary.value().path};
  auto output = FdOutput::adopt(std::move(temporary.value().fd));
  if (!output.ok()) return output.error();
  // An average rate with numerator 0 is unknown; the stream's base rate stands in.
  const AVRational rate =
      stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  auto copy = Mp4File::createLike(partial.path, std::move(output).value(), *stream.codecpar,
                                  stream.time_base, rate);
  if (!copy.ok()) return copy.error();

  PacketPtr packet(av_packet_alloc());
  if (!packet) return avError(AVERROR(ENOMEM), "Cannot read " + name);
  int64_t frames = 0;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // A frame not wholly inside the whole boxes belongs to a fragment cut short.
    const bool whole = packet->pos >= 0 && packet->pos + packet->size <= boxes.value().wholeEnd;
    const bool decodable = frames > 0 || (packet->flags & AV_PKT_FLAG_KEY);
    // Stops instead of skipping, as later frames may refer to the missing one. With wholeEnd 1000,
    // a packet at 900 of 120 bytes ends at 1020 and ends the copy. The first frame must be a key
    // frame, or nothing is copied.
    if (!whole || !decodable) break;
    if (Status failure = copy.value()->write(*packet, stream.time_base)) return *failure;
    av_packet_unref(packet.get());
    ++frames;
  }
  if (frames == 0) {
    copy.value()->abandon();
    return RepairedVideo{0};
  }
  if (Status failure = copy.value()->close()) return *failure;
  if (std::rename(partial.path.c_str(), file.c_str()) != 0) {
    return systemError("Cannot replace " + name, errno);
  }
  // The temporary name is gone after the rename; an empty path keeps the destructor from unlinking
  // it.
  partial.path.clear();
  syncDirectory(file.parent_path());  // the rename must survive a crash too
  return RepairedVideo{frames};
}

}  // namespace vesk

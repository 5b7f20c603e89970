/*
 * Muxes one H.264 stream into an MPEG-4 file through libavformat, with the bytes going out through
 * an FdOutput that the object owns. Both factories build a muxer context with a single stream,
 * fill in its parameters and timing, and meet in open, which joins context and output and writes
 * the header. From then on write passes packets to the muxer and counts them, and that count is
 * what the listener hears. A null context_ marks the file as closed: write and close then return
 * an error.
 */
#include "platform/mp4/mp4_file.h"

#include <cstring>

#include "base/file_system.h"
#include "platform/libav/av_error.h"
#include "platform/mp4/regular_mp4.h"

namespace vesk {

namespace {

// The muxer builds the track's avcC from every parameter set it finds here.
int appendToExtradata(AVCodecParameters& parameters, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const size_t size = static_cast<size_t>(parameters.extradata_size) + bytes.size();
  // Zeroed memory from libavutil's allocator: libavcodec wants zero padding after extradata, and
  // the parameters' owner releases it with the matching free. With 40 bytes present and 10 to add,
  // size is 50 and the padding comes on top, uncounted.
  auto* grown = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!grown) return AVERROR(ENOMEM);
  if (parameters.extradata_size > 0) {
    std::memcpy(grown, parameters.extradata, static_cast<size_t>(parameters.extradata_size));
  }
  std::memcpy(grown + parameters.extradata_size, bytes.data(), bytes.size());
  // The old block goes only after its bytes are copied, so a failed allocation leaves the
  // parameters as they were.
  av_freep(&parameters.extradata);
  parameters.extradata = grown;
  parameters.extradata_size = static_cast<int>(size);
  return 0;
}

// The format is named outright, so the path's extension has no say in it. The context is owned
// before the stream is added, so a failure there frees it.
Result<OutputContextPtr> newContext(const std::string& name) {
  AVFormatContext* raw = nullptr;
  if (int code = avformat_alloc_output_context2(&raw, nullptr, "mp4", name.c_str()); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  OutputContextPtr context(raw);
  if (!avformat_new_stream(context.get(), nullptr)) {
    return avError(AVERROR(ENOMEM), "Cannot create " + name);
  }
  return context;
}

}  // namespace

Result<std::unique_ptr<Mp4File>> Mp4File::create(const std::filesystem::path& path,
                                                 const AVCodecContext& encoder,
                                                 std::span<const uint8_t> extraParameterSets,
                                                 FragmentListener onFragment) {
  const std::string name = path.string();
  auto context = newContext(name);
  if (!context.ok()) return context.error();
  AVStream* stream = context.value()->streams[0];
  if (int code = avcodec_parameters_from_context(stream->codecpar, &encoder); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  if (int code = appendToExtradata(*stream->codecpar, extraParameterSets); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  stream->time_base = encoder.time_base;
  stream->avg_frame_rate = encoder.framerate;
  // Comes after the stream is set up, so that a failure in those steps leaves no file behind.
  auto output = FdOutput::create(path);
  if (!output.ok()) return output.error();
  return open(path, std::move(output).value(), std::move(context).value(), std::move(onFragment));
}

Result<std::unique_ptr<Mp4File>> Mp4File::createLike(const std::filesystem::path& path,
                                                     std::unique_ptr<FdOutput> output,
                                                     const AVCodecParameters& parameters,
                                                     AVRational timeBase, AVRational frameRate) {
  const std::string name = path.string();
  auto context = newContext(name);
  if (!context.ok()) return context.error();
  AVStream* stream = context.value()->streams[0];
  if (int code = avcodec_parameters_copy(stream->codecpar, &parameters); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  stream->codecpar->codec_tag = 0;  // the muxer picks avc1 again
  stream->time_base = timeBase;
  stream->avg_frame_rate = frameRate;
  return open(path, std::move(output), std::move(context).value(), {});
}

Result<std::unique_ptr<Mp4File>> Mp4File::open(const std::filesystem::path& path,
                                               std::unique_ptr<FdOutput> output,
                                               OutputContextPtr context,
                                               FragmentListener onFragment) {
  context->pb = output->context();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Takes ownership before the header is written, so an early return on failure runs the
  // destructor, which detaches the output before freeing the context.
  std::unique_ptr<Mp4File> file(
      new Mp4File(path, std::move(output), std::move(context), std::move(onFragment)));
  Dictionary options;
  options.set("movflags", kMovFlags);
  if (int code = avformat_write_header(file->context_.get(), options.get()); code < 0) {
    return file->writeError(code);
  }
  // The header alone is already a valid (empty) file; its name must last too.
  if (int code = file->output_->flushToDisk(); code < 0) return file->writeError(code);
  syncDirectory(path.parent_path());
  return file;
}

Mp4File::Mp4File(std::filesystem::path path, std::unique_ptr<FdOutput> output,
                 OutputContextPtr context, FragmentListener onFragment)
    : path_(std::move(path)),
      output_(std::move(output)),
      context_(std::move(context)),
      onFragment_(std::move(onFragment)) {}

Mp4File::~Mp4File() { release(); }

// Safe to repeat: the destructor calls it again after close or abandon and finds both pointers
// null.
void Mp4File::release() {
  // The output context is ours, not libavformat's to close.
  if (context_) context_->pb = nullptr;
  context_.reset();
  output_.reset();
}

Error Mp4File::writeError(int code) const {
  return avError(code, "Cannot write " + path_.string());
}

Status Mp4File::write(AVPacket& packet, AVRational timeBase) {
  if (!context_) return Error{"The video file is already closed"};
  AVStream* stream = context_->streams[0];
  // The muxer may replace the time base it was offered when it writes the header, so times are
  // converted to the stream's current one: slot 3 at 1/60 becomes 768 at 1/15360. This changes the
  // caller's packet.
  av_packet_rescale_ts(&packet, timeBase, stream->time_base);
  packet.stream_index = stream->index;
  // Worked out before the write, which takes over a reference-counted packet and leaves it blank.
  // The first key frame has no fragment before it to close.
  const bool closesFragment = (packet.flags & AV_PKT_FLAG_KEY) && packets_ > 0;
  if (int code = av_interleaved_write_frame(context_.get(), &packet); code < 0) {
    return writeError(code);
  }
  // The muxer does not pass on a failed write of its buffer (a full disk, say);
  // the byte stream keeps it, and the recording must hear of it now.
  if (context_->pb->error < 0) return writeError(context_->pb->error);
  if (closesFragment) {
    // The muxer wrote the fragment before this key frame whole: put it on disk.
    if (int code = output_->flushToDisk(); code < 0) return writeError(code);
    // The key frame just written is not counted yet: if it is the 61st packet, the listener hears
    // 60.
    if (onFragment_) onFragment_(packets_);
  }
  ++packets_;
  return std::nullopt;
}

// Each step runs only if those before it succeeded, and the first error code is the one reported.
// The output is closed and everything released either way, so a failed close cannot be tried
// again.
Status Mp4File::close() {
  if (!context_) return Error{"The video file is already closed"};
  int code = av_write_trailer(context_.get());
  if (code >= 0) code = context_->pb->error;
  if (code >= 0) code = output_->flushToDisk();
  Status indexed;
  // Works on the still open descriptor, after the flush and before the close. A file without
  // packets has no samples to index and keeps its fragmented form.
  if (code >= 0 && packets_ > 0) indexed = makeRegularMp4(output_->descriptor());
  const int closed = output_->close();
  if (code >= 0) code = closed;
  release();
  if (code < 0) return writeError(code);
  if (indexed) return Error{"Cannot write " + path_.string() + ": " + indexed->message};
  if (onFragment_) onFragment_(packets_);
  return std::nullopt;
}

void Mp4File::abandon() { release(); }

}  // namespace vesk

#include "platform/mp4/mp4_file.h"

#include <cstring>

#include "platform/libav/av_error.h"

namespace vesk {

namespace {

// The muxer builds the track's avcC from every parameter set it finds here.
int appendToExtradata(AVCodecParameters& parameters, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const size_t size = static_cast<size_t>(parameters.extradata_size) + bytes.size();
  auto* grown = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!grown) return AVERROR(ENOMEM);
  if (parameters.extradata_size > 0) {
    std::memcpy(grown, parameters.extradata, static_cast<size_t>(parameters.extradata_size));
  }
  std::memcpy(grown + parameters.extradata_size, bytes.data(), bytes.size());
  av_freep(&parameters.extradata);
  parameters.extradata = grown;
  parameters.extradata_size = static_cast<int>(size);
  return 0;
}

}  // namespace

Result<std::unique_ptr<Mp4File>> Mp4File::create(const std::filesystem::path& path,
                                                 const AVCodecContext& encoder,
                                                 std::span<const uint8_t> extraParameterSets) {
  const std::string name = path.string();
  AVFormatContext* raw = nullptr;
  if (int code = avformat_alloc_output_context2(&raw, nullptr, "mp4", name.c_str()); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  OutputContextPtr context(raw);

  AVStream* stream = avformat_new_stream(context.get(), nullptr);
  if (!stream) return avError(AVERROR(ENOMEM), "Cannot create " + name);
  if (int code = avcodec_parameters_from_context(stream->codecpar, &encoder); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  if (int code = appendToExtradata(*stream->codecpar, extraParameterSets); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  stream->time_base = encoder.time_base;
  stream->avg_frame_rate = encoder.framerate;

  if (int code = avio_open(&context->pb, name.c_str(), AVIO_FLAG_WRITE); code < 0) {
    return avError(code, "Cannot create " + name);
  }
  if (int code = avformat_write_header(context.get(), nullptr); code < 0) {
    return avError(code, "Cannot write " + name);
  }
  return std::unique_ptr<Mp4File>(new Mp4File(path, std::move(context)));
}

Mp4File::Mp4File(std::filesystem::path path, OutputContextPtr context)
    : path_(std::move(path)), context_(std::move(context)) {}

Error Mp4File::writeError(int code) const {
  return avError(code, "Cannot write " + path_.string());
}

Status Mp4File::write(AVPacket& packet, AVRational timeBase) {
  AVStream* stream = context_->streams[0];
  av_packet_rescale_ts(&packet, timeBase, stream->time_base);
  packet.stream_index = stream->index;
  if (int code = av_interleaved_write_frame(context_.get(), &packet); code < 0) {
    return writeError(code);
  }
  // The muxer does not pass on a failed write of its buffer (a full disk, say);
  // the byte stream keeps it, and the recording must hear of it now.
  if (context_->pb->error < 0) return writeError(context_->pb->error);
  return std::nullopt;
}

Status Mp4File::close() {
  int code = av_write_trailer(context_.get());
  if (code >= 0) code = context_->pb->error;
  const int closed = avio_closep(&context_->pb);
  if (code >= 0) code = closed;
  context_.reset();
  if (code < 0) return writeError(code);
  return std::nullopt;
}

void Mp4File::abandon() { context_.reset(); }

}  // namespace vesk

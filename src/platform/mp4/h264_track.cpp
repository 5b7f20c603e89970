#include "platform/mp4/h264_track.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/libav/av_error.h"

namespace vesk {
namespace {

Error closed() { return Error{"The video file is already closed"}; }

}  // namespace

Result<std::unique_ptr<H264Track>> H264Track::create(const std::filesystem::path& path,
                                                     const VideoSettings& settings,
                                                     std::unique_ptr<H264Encoder> encoder,
                                                     FragmentListener onFragment) {
  const AVCodecContext& context = encoder->context();
  std::optional<H264Splicer> splicer;
  // Without a splicer every slot goes through x264: slower, never wrong.
  if (auto made = H264Splicer::fromParameterSets(
          {context.extradata, static_cast<size_t>(std::max(0, context.extradata_size))});
      made.ok() && made.value().canSplice()) {
    splicer = std::move(made).value();
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet) return avError(AVERROR(ENOMEM), "Cannot open the H.264 encoder");
  auto output = Mp4File::create(
      path, context,
      splicer ? std::span<const uint8_t>(splicer->extraParameterSet()) : std::span<const uint8_t>(),
      std::move(onFragment));
  if (!output.ok()) return output.error();
  return std::unique_ptr<H264Track>(new H264Track(settings.keyFrameInterval, std::move(encoder),
                                                  std::move(splicer), std::move(packet),
                                                  std::move(output).value()));
}

H264Track::H264Track(int64_t keyFrameInterval, std::unique_ptr<H264Encoder> encoder,
                     std::optional<H264Splicer> splicer, PacketPtr packet,
                     std::unique_ptr<Mp4File> output)
    : keyFrameInterval_(keyFrameInterval),
      encoder_(std::move(encoder)),
      splicer_(std::move(splicer)),
      packet_(std::move(packet)),
      output_(std::move(output)) {}

Status H264Track::write(AVFrame& picture, int64_t slot, bool repeatsPrevious) {
  if (!output_) return closed();
  const bool key = slot >= nextKeySlot_;
  if (key) nextKeySlot_ = slot + keyFrameInterval_;
  if (splicer_ && repeatsPrevious && !key) {
    if (inEncoder_.empty()) return writeCopyOfPrevious(slot);
    // The copy follows the frame x264 still holds, once that is out. A key
    // frame closes the fragment before it only once it is out of x264, which
    // takes more frames after it (one with sliced threads, one per frame
    // thread otherwise): while x264 holds a key frame, repeats go through
    // x264 too, so that on a still screen the file on disk is never more than
    // a fragment behind.
    const bool keyHeld = std::any_of(inEncoder_.begin(), inEncoder_.end(),
                                     [](const Held& held) { return held.key; });
    if (!keyHeld) {
      inEncoder_.back().copies.push_back(slot);
      return std::nullopt;
    }
  }
  picture.pts = slot;
  picture.pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (splicer_) inEncoder_.push_back(Held{key, {}});
  return encoder_->encode(&picture, [this](AVPacket& packet) { return writeEncoded(packet); });
}

Result<AVPacket*> H264Track::packetOf(const std::vector<uint8_t>& bytes) {
  av_packet_unref(packet_.get());
  if (int code = av_new_packet(packet_.get(), static_cast<int>(bytes.size())); code < 0) {
    return avError(code, "Cannot encode the video");
  }
  std::memcpy(packet_->data, bytes.data(), bytes.size());
  return packet_.get();
}

Status H264Track::writeCopyOfPrevious(int64_t slot) {
  auto copy = splicer_->skipFrame();
  if (!copy.ok()) return copy.error();
  auto packet = packetOf(copy.value());
  if (!packet.ok()) return packet.error();
  packet.value()->pts = packet.value()->dts = slot;
  packet.value()->duration = 1;
  return output_->write(*packet.value(), encoder_->context().time_base);
}

Status H264Track::writeEncoded(AVPacket& packet) {
  if (!splicer_) return output_->write(packet, encoder_->context().time_base);
  // With copies between them, x264's frames are renumbered to count those too.
  auto renumbered = splicer_->renumber({packet.data, static_cast<size_t>(packet.size)});
  if (!renumbered.ok()) return renumbered.error();
  auto rewritten = packetOf(renumbered.value());
  if (!rewritten.ok()) return rewritten.error();
  if (int code = av_packet_copy_props(rewritten.value(), &packet); code < 0) {
    return avError(code, "Cannot encode the video");
  }
  if (Status failure = output_->write(*rewritten.value(), encoder_->context().time_base)) {
    return failure;
  }
  // x264 hands its frames out in the order it took them, without B-frames.
  if (inEncoder_.empty()) return Error{"The encoder gave out a frame it was not given"};
  const std::vector<int64_t> copies = std::move(inEncoder_.front().copies);
  inEncoder_.pop_front();
  for (int64_t slot : copies) {
    if (Status failure = writeCopyOfPrevious(slot)) return failure;
  }
  return std::nullopt;
}

Status H264Track::finish() {
  if (!output_) return closed();
  const auto drained = [this](AVPacket& packet) { return writeEncoded(packet); };
  if (Status failure = encoder_->encode(nullptr, drained)) return failure;
  Status failure = output_->close();
  output_.reset();
  return failure;
}

void H264Track::abandon() {
  if (!output_) return;
  output_->abandon();
  output_.reset();
}

}  // namespace vesk

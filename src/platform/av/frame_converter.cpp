#include "platform/av/frame_converter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <memory>

#include "platform/av/av_error.h"

namespace vesk {
namespace {

// The capture's fourth byte is padding.
constexpr AVPixelFormat kSourceFormat = AV_PIX_FMT_BGR0;
// Reading chroma at full width and then filtering it down takes swscale's
// vectorised input path: a third less work than averaging pixel pairs first.
constexpr int kScaleFlags = SWS_BILINEAR | SWS_FULL_CHR_H_INP;

// Lends the picture's bytes to libav as a read-only reference-counted buffer
// that keeps the picture alive. swscale takes a reference to its source frame,
// and referencing a frame that owns no buffer would copy the whole picture.
AVBufferRef* lend(const PixelBufferRef& buffer) {
  auto keeper = std::make_unique<PixelBufferRef>(buffer);
  const size_t size = static_cast<size_t>(buffer->stride) * static_cast<size_t>(buffer->height);
  AVBufferRef* lent = av_buffer_create(
      const_cast<uint8_t*>(buffer->bytes), size,
      [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, keeper.get(),
      AV_BUFFER_FLAG_READONLY);
  if (lent) keeper.release();
  return lent;
}

bool samePicture(const std::weak_ptr<const PixelBuffer>& converted, const PixelBufferRef& buffer) {
  return !converted.owner_before(buffer) && !buffer.owner_before(converted);
}

}  // namespace

Result<std::unique_ptr<FrameConverter>> FrameConverter::create(int width, int height, int threads) {
  FramePtr source(av_frame_alloc());
  FramePtr frame(av_frame_alloc());
  if (!source || !frame) return avError(AVERROR(ENOMEM), "Cannot prepare the colour conversion");
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  if (int code = av_frame_get_buffer(frame.get(), 0); code < 0) {
    return avError(code, "Cannot prepare the colour conversion");
  }
  return std::unique_ptr<FrameConverter>(
      new FrameConverter(threads, std::move(source), std::move(frame)));
}

FrameConverter::FrameConverter(int threads, FramePtr source, FramePtr frame)
    : threads_(threads), source_(std::move(source)), frame_(std::move(frame)) {}

Status FrameConverter::prepare(int sourceWidth, int sourceHeight) {
  if (context_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_) return std::nullopt;
  context_.reset();
  SwsContextPtr context(sws_alloc_context());
  if (!context) return avError(AVERROR(ENOMEM), "Cannot prepare the colour conversion");
  av_opt_set_int(context.get(), "srcw", sourceWidth, 0);
  av_opt_set_int(context.get(), "srch", sourceHeight, 0);
  av_opt_set_int(context.get(), "src_format", kSourceFormat, 0);
  av_opt_set_int(context.get(), "dstw", frame_->width, 0);
  av_opt_set_int(context.get(), "dsth", frame_->height, 0);
  av_opt_set_int(context.get(), "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(context.get(), "sws_flags", kScaleFlags, 0);
  av_opt_set_int(context.get(), "threads", threads_, 0);
  if (int code = sws_init_context(context.get(), nullptr, nullptr); code < 0) {
    return avError(code, "Cannot prepare the colour conversion");
  }
  // Full-range sRGB in, BT.709 limited range out, as the encoder's tags say.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  if (int code = sws_setColorspaceDetails(context.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
      code < 0) {
    return avError(code, "Cannot prepare the colour conversion");
  }
  context_ = std::move(context);
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  return std::nullopt;
}

Result<AVFrame*> FrameConverter::convert(const PixelBufferRef& buffer) {
  if (samePicture(converted_, buffer)) return frame_.get();
  converted_.reset();
  if (Status failed = prepare(buffer->width, buffer->height)) return *failed;
  // The encoder may still hold the previous picture: write into a frame of our own.
  if (int code = av_frame_make_writable(frame_.get()); code < 0) {
    return avError(code, "Cannot convert the picture");
  }
  source_->buf[0] = lend(buffer);
  if (!source_->buf[0]) return avError(AVERROR(ENOMEM), "Cannot convert the picture");
  source_->format = kSourceFormat;
  source_->width = buffer->width;
  source_->height = buffer->height;
  source_->data[0] = const_cast<uint8_t*>(buffer->bytes);
  source_->linesize[0] = buffer->stride;
  const int code = sws_scale_frame(context_.get(), frame_.get(), source_.get());
  av_frame_unref(source_.get());
  if (code < 0) return avError(code, "Cannot convert the picture");
  converted_ = buffer;
  return frame_.get();
}

}  // namespace vesk

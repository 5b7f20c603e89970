#include "platform/av/frame_converter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/av/av_error.h"
#include "platform/av/populated_buffer.h"
#include "platform/yuv420_conversion.h"

namespace vesk {
namespace {

// The capture's fourth byte is padding.
constexpr AVPixelFormat kSourceFormat = AV_PIX_FMT_BGR0;
// Reading chroma at full width and then filtering it down takes swscale's
// vectorised input path: a third less work than averaging pixel pairs first.
constexpr int kScaleFlags = SWS_BILINEAR | SWS_FULL_CHR_H_INP;
// Rows start on cache lines, as the vector code of swscale and x264 prefers.
constexpr int kRowAlignment = 64;
// Vector code may read a little past the last row of a plane.
constexpr int kTailPadding = 64;

int aligned(int bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

struct PlaneLayout {
  int lumaStride;
  int chromaStride;
  int chromaHeight;
  size_t lumaBytes() const;
  size_t chromaBytes() const;
  size_t total() const { return lumaBytes() + 2 * chromaBytes() + kTailPadding; }
};

PlaneLayout layoutOf(int width, int height) {
  return PlaneLayout{aligned(width), aligned((width + 1) / 2), (height + 1) / 2};
}

}  // namespace

size_t PlaneLayout::lumaBytes() const {
  return static_cast<size_t>(lumaStride) * static_cast<size_t>(chromaHeight) * 2;
}

size_t PlaneLayout::chromaBytes() const {
  return static_cast<size_t>(chromaStride) * static_cast<size_t>(chromaHeight);
}

Result<std::unique_ptr<FrameConverter>> FrameConverter::create(int width, int height, int threads) {
  const size_t size = layoutOf(width, height).total();
  BufferPoolPtr pool(av_buffer_pool_init(size, allocatePopulatedBuffer));
  if (!pool) return avError(AVERROR(ENOMEM), "Cannot prepare the colour conversion");
  return std::unique_ptr<FrameConverter>(new FrameConverter(width, height, threads, std::move(pool)));
}

FrameConverter::FrameConverter(int width, int height, int threads, BufferPoolPtr pool)
    : width_(width), height_(height), threads_(threads), pool_(std::move(pool)) {}

Result<FramePtr> FrameConverter::newFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) return avError(AVERROR(ENOMEM), "Cannot convert the picture");
  frame->buf[0] = av_buffer_pool_get(pool_.get());
  if (!frame->buf[0]) return avError(AVERROR(ENOMEM), "Cannot convert the picture");
  const PlaneLayout layout = layoutOf(width_, height_);
  uint8_t* bytes = frame->buf[0]->data;
  frame->data[0] = bytes;
  frame->data[1] = bytes + layout.lumaBytes();
  frame->data[2] = frame->data[1] + layout.chromaBytes();
  frame->linesize[0] = layout.lumaStride;
  frame->linesize[1] = frame->linesize[2] = layout.chromaStride;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width_;
  frame->height = height_;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->chroma_location = AVCHROMA_LOC_CENTER;  // each chroma sample is its 2 × 2 block's
  return frame;
}

Status FrameConverter::prepare(int sourceWidth, int sourceHeight) {
  if (context_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_) return std::nullopt;
  context_.reset();
  SwsContextPtr context(sws_alloc_context());
  if (!context) return avError(AVERROR(ENOMEM), "Cannot prepare the colour conversion");
  av_opt_set_int(context.get(), "srcw", sourceWidth, 0);
  av_opt_set_int(context.get(), "srch", sourceHeight, 0);
  av_opt_set_int(context.get(), "src_format", kSourceFormat, 0);
  av_opt_set_int(context.get(), "dstw", width_, 0);
  av_opt_set_int(context.get(), "dsth", height_, 0);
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

Result<FramePtr> FrameConverter::convert(const PixelBuffer& picture) {
  auto frame = newFrame();
  if (!frame.ok()) return frame.error();
  if (picture.width == width_ && picture.height == height_) {
    // The usual case, several times quicker than swscale's general path.
    AVFrame& out = *frame.value();
    convertBgrxToYuv420(BgrxPicture{picture.bytes, picture.stride, picture.width, picture.height},
                        Yuv420Planes{out.data[0], out.linesize[0], out.data[1], out.linesize[1],
                                     out.data[2], out.linesize[2]},
                        0, picture.height);
    return frame;
  }
  if (Status failed = prepare(picture.width, picture.height)) return *failed;
  // swscale references its source frame, and referencing a frame that owns no
  // buffer would copy the whole picture: lend the bytes for the call's length.
  FramePtr source(av_frame_alloc());
  if (!source) return avError(AVERROR(ENOMEM), "Cannot convert the picture");
  const size_t size = static_cast<size_t>(picture.stride) * static_cast<size_t>(picture.height);
  source->buf[0] = av_buffer_create(const_cast<uint8_t*>(picture.bytes), size,
                                    [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!source->buf[0]) return avError(AVERROR(ENOMEM), "Cannot convert the picture");
  source->format = kSourceFormat;
  source->width = picture.width;
  source->height = picture.height;
  source->data[0] = const_cast<uint8_t*>(picture.bytes);
  source->linesize[0] = picture.stride;
  if (int code = sws_scale_frame(context_.get(), frame.value().get(), source.get()); code < 0) {
    return avError(code, "Cannot convert the picture");
  }
  return frame;
}

}  // namespace vesk

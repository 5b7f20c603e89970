#include "platform/av/picture_scaler.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/av/av_error.h"
#include "platform/av/av_handles.h"

namespace vesk {
namespace {

constexpr AVPixelFormat kFormat = AV_PIX_FMT_BGR0;
// Of the scalers that cost the same as bilinear, area averaging keeps the most detail.
constexpr int kScaleFlags = SWS_AREA;
// Halves the time a large picture takes, so the capture thread keeps its deadlines.
constexpr int kThreads = 2;

// Lends bytes to libav without handing over their ownership. swscale takes a
// reference to its frames, and a frame that owns no buffer would be copied.
AVBufferRef* borrow(const uint8_t* bytes, std::size_t size) {
  return av_buffer_create(const_cast<uint8_t*>(bytes), size, [](void*, uint8_t*) {}, nullptr, 0);
}

}  // namespace

struct PictureScaler::Context {
  SwsContextPtr scaler;
  FramePtr source;
  FramePtr destination;
};

Result<std::unique_ptr<PictureScaler>> PictureScaler::create(int sourceWidth, int sourceHeight, int width,
                                                             int height) {
  auto context = std::make_unique<Context>();
  context->scaler.reset(sws_alloc_context());
  context->source.reset(av_frame_alloc());
  context->destination.reset(av_frame_alloc());
  if (!context->scaler || !context->source || !context->destination) {
    return avError(AVERROR(ENOMEM), "Cannot prepare the scaling of the picture");
  }
  SwsContext* scaler = context->scaler.get();
  av_opt_set_int(scaler, "srcw", sourceWidth, 0);
  av_opt_set_int(scaler, "srch", sourceHeight, 0);
  av_opt_set_int(scaler, "src_format", kFormat, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_int(scaler, "dst_format", kFormat, 0);
  av_opt_set_int(scaler, "sws_flags", kScaleFlags, 0);
  av_opt_set_int(scaler, "threads", kThreads, 0);
  if (int code = sws_init_context(scaler, nullptr, nullptr); code < 0) {
    return avError(code, "Cannot prepare the scaling of the picture");
  }
  for (auto [frame, w, h] : {std::tuple{context->source.get(), sourceWidth, sourceHeight},
                             std::tuple{context->destination.get(), width, height}}) {
    frame->format = kFormat;
    frame->width = w;
    frame->height = h;
  }
  return std::unique_ptr<PictureScaler>(new PictureScaler(std::move(context)));
}

PictureScaler::PictureScaler(std::unique_ptr<Context> context) : context_(std::move(context)) {}

PictureScaler::~PictureScaler() = default;

Status PictureScaler::scale(const uint8_t* source, int sourceStride, uint8_t* destination,
                            int destinationStride) {
  AVFrame* in = context_->source.get();
  AVFrame* out = context_->destination.get();
  in->buf[0] = borrow(source, static_cast<std::size_t>(sourceStride) * static_cast<std::size_t>(in->height));
  out->buf[0] = borrow(destination, static_cast<std::size_t>(destinationStride) * static_cast<std::size_t>(out->height));
  int code = AVERROR(ENOMEM);
  if (in->buf[0] && out->buf[0]) {
    in->data[0] = const_cast<uint8_t*>(source);
    in->linesize[0] = sourceStride;
    out->data[0] = destination;
    out->linesize[0] = destinationStride;
    code = sws_scale_frame(context_->scaler.get(), out, in);
  }
  // Only the borrowed references go; the frames keep their size and format.
  av_buffer_unref(&in->buf[0]);
  av_buffer_unref(&out->buf[0]);
  in->data[0] = out->data[0] = nullptr;
  if (code < 0) return avError(code, "Cannot scale the picture");
  return std::nullopt;
}

}  // namespace vesk

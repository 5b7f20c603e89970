#include "platform/scaler/picture_scaler.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/libav/av_error.h"
#include "platform/libav/av_handles.h"

namespace vesk {
namespace {

struct SwsContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

constexpr AVPixelFormat kFormat = AV_PIX_FMT_BGR0;
// swscale scales packed RGB by way of YUV and back, three times slower than
// scaling into planar RGB and packing that unscaled, with the same result.
constexpr AVPixelFormat kPlanarFormat = AV_PIX_FMT_GBRP;
// Of the scalers that cost the same as bilinear, area averaging keeps the most detail.
constexpr int kScaleFlags = SWS_AREA;
// Halves the time a large picture takes, so the capture thread keeps its deadlines.
constexpr int kThreads = 2;

const char* const kPrepareFailed = "Cannot prepare the scaling of the picture";

Result<SwsContextPtr> makeContext(const AVFrame& from, const AVFrame& to) {
  SwsContextPtr context(sws_alloc_context());
  if (!context) return avError(AVERROR(ENOMEM), kPrepareFailed);
  SwsContext* c = context.get();
  av_opt_set_int(c, "srcw", from.width, 0);
  av_opt_set_int(c, "srch", from.height, 0);
  av_opt_set_int(c, "src_format", from.format, 0);
  av_opt_set_int(c, "dstw", to.width, 0);
  av_opt_set_int(c, "dsth", to.height, 0);
  av_opt_set_int(c, "dst_format", to.format, 0);
  av_opt_set_int(c, "sws_flags", kScaleFlags, 0);
  av_opt_set_int(c, "threads", kThreads, 0);
  if (int code = sws_init_context(c, nullptr, nullptr); code < 0)
    return avError(code, kPrepareFailed);
  return context;
}

FramePtr makeFrame(AVPixelFormat format, int width, int height) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return frame;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  return frame;
}

// Lends bytes to libav without handing over their ownership. swscale takes a
// reference to its frames, and a frame that owns no buffer would be copied.
bool borrow(AVFrame& frame, const uint8_t* bytes, int stride) {
  const auto size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(frame.height);
  frame.buf[0] = av_buffer_create(
      const_cast<uint8_t*>(bytes), size, [](void*, uint8_t*) {}, nullptr, 0);
  frame.data[0] = const_cast<uint8_t*>(bytes);
  frame.linesize[0] = stride;
  return frame.buf[0] != nullptr;
}

// Lets go of the borrowed bytes; the frame keeps its size and format.
void giveBack(AVFrame& frame) {
  av_buffer_unref(&frame.buf[0]);
  frame.data[0] = nullptr;
}

}  // namespace

struct PictureScaler::Context {
  FramePtr source;       // borrows the picture being scaled
  FramePtr planar;       // the scaled picture, planar; our own
  FramePtr destination;  // borrows the caller's buffer
  SwsContextPtr scale;   // source → planar
  SwsContextPtr pack;    // planar → destination
};

Result<std::unique_ptr<PictureScaler>> PictureScaler::create(int sourceWidth, int sourceHeight,
                                                             int width, int height) {
  auto context = std::make_unique<Context>();
  context->source = makeFrame(kFormat, sourceWidth, sourceHeight);
  context->planar = makeFrame(kPlanarFormat, width, height);
  context->destination = makeFrame(kFormat, width, height);
  if (!context->source || !context->planar || !context->destination) {
    return avError(AVERROR(ENOMEM), kPrepareFailed);
  }
  if (int code = av_frame_get_buffer(context->planar.get(), 0); code < 0)
    return avError(code, kPrepareFailed);
  auto scale = makeContext(*context->source, *context->planar);
  if (!scale) return scale.error();
  auto pack = makeContext(*context->planar, *context->destination);
  if (!pack) return pack.error();
  context->scale = std::move(scale).value();
  context->pack = std::move(pack).value();
  return std::unique_ptr<PictureScaler>(new PictureScaler(std::move(context)));
}

PictureScaler::PictureScaler(std::unique_ptr<Context> context) : context_(std::move(context)) {}

PictureScaler::~PictureScaler() = default;

Status PictureScaler::scale(const uint8_t* source, int sourceStride, uint8_t* destination,
                            int destinationStride) {
  AVFrame& in = *context_->source;
  AVFrame& out = *context_->destination;
  int code = AVERROR(ENOMEM);
  if (borrow(in, source, sourceStride) && borrow(out, destination, destinationStride)) {
    code = sws_scale_frame(context_->scale.get(), context_->planar.get(), &in);
    if (code >= 0) code = sws_scale_frame(context_->pack.get(), &out, context_->planar.get());
  }
  giveBack(in);
  giveBack(out);
  if (code < 0) return avError(code, "Cannot scale the picture");
  return std::nullopt;
}

}  // namespace vesk

#include "platform/av/picture_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/av/av_error.h"

namespace vesk {
namespace {

constexpr AVPixelFormat kFormat = AV_PIX_FMT_BGR0;
constexpr int kScaleFlags = SWS_BILINEAR;

}  // namespace

void PictureScaler::ContextDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

Result<std::unique_ptr<PictureScaler>> PictureScaler::create(int sourceWidth, int sourceHeight, int width,
                                                             int height) {
  std::unique_ptr<SwsContext, ContextDeleter> context(sws_getContext(
      sourceWidth, sourceHeight, kFormat, width, height, kFormat, kScaleFlags, nullptr, nullptr, nullptr));
  if (!context) return avError(AVERROR(EINVAL), "Cannot prepare the scaling of the picture");
  return std::unique_ptr<PictureScaler>(new PictureScaler(std::move(context), sourceHeight));
}

PictureScaler::PictureScaler(std::unique_ptr<SwsContext, ContextDeleter> context, int sourceHeight)
    : context_(std::move(context)), sourceHeight_(sourceHeight) {}

PictureScaler::~PictureScaler() = default;

Status PictureScaler::scale(const uint8_t* source, int sourceStride, uint8_t* destination,
                            int destinationStride) {
  const uint8_t* const sourcePlanes[4] = {source, nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {sourceStride, 0, 0, 0};
  uint8_t* const destinationPlanes[4] = {destination, nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {destinationStride, 0, 0, 0};
  const int rows = sws_scale(context_.get(), sourcePlanes, sourceStrides, 0, sourceHeight_,
                             destinationPlanes, destinationStrides);
  if (rows <= 0) return avError(rows < 0 ? rows : AVERROR(EINVAL), "Cannot scale the picture");
  return std::nullopt;
}

}  // namespace vesk

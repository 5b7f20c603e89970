/*
 * Copies or scales captured pictures into a fixed set of buffers allocated up front. A loan from
 * the pool picks the buffer and travels with the finished picture, so the buffer can be lent again
 * only after that picture is released.
 */
#include "platform/pipewire/picture_copier.h"

#include <cstring>

#include "capture/picture_memory.h"
#include "platform/scaler/picture_scaler.h"

namespace vesk {

// Defined here because the header only declares PictureScaler, and its unique_ptr needs the full
// type to delete it.
PictureCopier::~PictureCopier() = default;

Result<std::unique_ptr<PictureCopier>> PictureCopier::create(int width, int height, int depth) {
  if (width < 2 || height < 2 || depth < 1) return Error{"The picture size is out of range."};
  std::unique_ptr<PictureCopier> self(new PictureCopier);
  self->width_ = width;
  self->height_ = height;
  self->stride_ = alignedStride(width);
  for (int i = 0; i < depth; ++i) {
    std::shared_ptr<std::uint8_t> bytes = allocatePicture(width, height);
    if (!bytes) return Error{"There is not enough memory for the captured pictures."};
    self->pictures_.push_back(std::move(bytes));
  }
  self->pool_ = std::make_unique<BufferPool>(static_cast<std::size_t>(depth));
  return self;
}

Result<std::optional<PictureRef>> PictureCopier::copy(const std::uint8_t* source, int stride,
                                                      const PixelRect& area) {
  BufferPool::Loan loan = pool_->lend();
  // An empty optional is not an error: the caller just gets no picture this time.
  if (!loan) return std::optional<PictureRef>();
  // Read now, since the loan is moved away before the buffer is last used.
  const std::size_t slot = *loan;
  std::uint8_t* target = pictures_[slot].get();
  // Four bytes a pixel: for an area at (10, 2) and a stride of 400, the first byte is 2 × 400 + 40
  // = 840.
  const std::uint8_t* first =
      source + static_cast<std::size_t>(area.y) * stride + static_cast<std::size_t>(area.x) * 4;
  if (cropsTo(area.width, area.height, width_, height_)) {
    for (int row = 0; row < height_; ++row) {
      std::memcpy(target + static_cast<std::size_t>(row) * stride_,
                  first + static_cast<std::size_t>(row) * stride, std::size_t(width_) * 4);
    }
  } else {
    const std::pair<int, int> from{area.width, area.height};
    // The scaler is kept while the area's size stays the same. The size is recorded only after a
    // scaler was made, so the two match even when creation fails.
    if (scaledFrom_ != from) {
      auto scaler = PictureScaler::create(area.width, area.height, width_, height_);
      if (!scaler) return scaler.error();
      scaler_ = std::move(scaler).value();
      scaledFrom_ = from;
    }
    if (Status failed = scaler_->scale(first, stride, target, stride_)) return *failed;
  }
  return std::optional<PictureRef>(
      lentPicture(std::move(loan), pictures_[slot], target, width_, height_, stride_));
}

}  // namespace vesk

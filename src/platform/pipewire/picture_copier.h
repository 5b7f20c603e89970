#pragma once
// Copies pictures out of a stream's buffers into pictures of the capture's
// own, so the producer gets its buffers back at once: rows copied as they are
// when the area is the picture size (a difference of less than two pixels on
// a side is the video's rounding to even sides: cropped), else scaled. A pool
// of `depth` pictures may be out at once; while all are held, a picture is
// skipped.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "capture/buffer_pool.h"
#include "platform/picture.h"
#include "platform/pipewire/stream_buffer.h"

namespace vesk {

class PictureScaler;

class PictureCopier {
 public:
  // Pictures of width × height pixels. Fails when memory cannot be had.
  static Result<std::unique_ptr<PictureCopier>> create(int width, int height, int depth);
  ~PictureCopier();
  PictureCopier(const PictureCopier&) = delete;
  PictureCopier& operator=(const PictureCopier&) = delete;

  // A new picture of `area` of the source (BGRx, rows `stride` bytes apart);
  // nothing when every picture is held. Fails when the area cannot be scaled.
  Result<std::optional<PictureRef>> copy(const std::uint8_t* source, int stride,
                                         const PixelRect& area);

 private:
  PictureCopier() = default;

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::unique_ptr<BufferPool> pool_;
  std::vector<std::shared_ptr<std::uint8_t>> pictures_;
  std::unique_ptr<PictureScaler> scaler_;  // for scaledFrom_
  std::optional<std::pair<int, int>> scaledFrom_;
};

}  // namespace vesk

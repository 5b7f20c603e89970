/*
 * Converts BGRA pictures of one fixed size into yuv420p frames whose memory comes from a pool.
 * create sizes the pool's blocks from the plane layout, and newFrame cuts each block into three
 * planes by that same layout, so both must go through layoutOf. convert checks the picture's size,
 * takes a frame and fills it. A block returns to the pool when the last reference to its frame's
 * buffer goes.
 */
#include "platform/mp4/frame_converter.h"

#include <string>

#include "platform/libav/av_error.h"
#include "platform/mp4/populated_buffer.h"
#include "video/yuv420_conversion.h"

namespace vesk {
namespace {

// Rows start on cache lines, as the vector code of x264 prefers.
constexpr int kRowAlignment = 64;
// Vector code may read a little past the last row of a plane.
constexpr int kTailPadding = 64;

// Rounds up to a multiple of 64: 1366 becomes 1429 / 64 * 64 = 1408, while 1920 stays 1920.
int aligned(int bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

// The sizes of one block holding Y, U and V back to back, with the padding once at the end. For
// 1920x1080 that is 2073600 + 2 * 518400 + 64 = 3110464 bytes.
struct PlaneLayout {
  int lumaStride;
  int chromaStride;
  int chromaHeight;
  size_t lumaBytes() const;
  size_t chromaBytes() const;
  size_t total() const { return lumaBytes() + 2 * chromaBytes() + kTailPadding; }
};

// Chroma halves round up, so an odd last column or row still has a sample: a width of 1366 gives
// 683 samples in a 704-byte row.
PlaneLayout layoutOf(int width, int height) {
  return PlaneLayout{aligned(width), aligned((width + 1) / 2), (height + 1) / 2};
}

}  // namespace

// Twice the chroma height, not the picture's: a height of 1081 gets 1082 luma rows, so each chroma
// row has two above it. The casts come first to keep the product out of int.
size_t PlaneLayout::lumaBytes() const {
  return static_cast<size_t>(lumaStride) * static_cast<size_t>(chromaHeight) * 2;
}

size_t PlaneLayout::chromaBytes() const {
  return static_cast<size_t>(chromaStride) * static_cast<size_t>(chromaHeight);
}

Result<std::unique_ptr<FrameConverter>> FrameConverter::create(int width, int height) {
  const size_t size = layoutOf(width, height).total();
  BufferPoolPtr pool(av_buffer_pool_init(size, allocatePopulatedBuffer));
  if (!pool) return avError(AVERROR(ENOMEM), "Cannot prepare the colour conversion");
  return std::unique_ptr<FrameConverter>(new FrameConverter(width, height, std::move(pool)));
}

FrameConverter::FrameConverter(int width, int height, BufferPoolPtr pool)
    : width_(width), height_(height), pool_(std::move(pool)) {}

Result<FramePtr> FrameConverter::newFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) return avError(AVERROR(ENOMEM), "Cannot convert the picture");
  // This single reference owns all three planes; the data pointers below merely point into it. On
  // failure the FramePtr frees the frame.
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
  // These tags only describe the samples and convert nothing, so they have to agree with what
  // convertBgrxToYuv420 writes.
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->chroma_location = AVCHROMA_LOC_CENTER;  // each chroma sample is its 2 × 2 block's
  return frame;
}

Result<FramePtr> FrameConverter::convert(const Picture& picture) {
  // The planes are laid out for width_ x height_; a larger picture would be written past them.
  if (picture.width != width_ || picture.height != height_) {
    return Error{"A picture of " + std::to_string(picture.width) + "x" +
                 std::to_string(picture.height) + " pixels came for a video of " +
                 std::to_string(width_) + "x" + std::to_string(height_)};
  }
  auto frame = newFrame();
  if (!frame.ok()) return frame.error();
  AVFrame& out = *frame.value();
  // Overwrites whatever a recycled block still held. The picture's pointer and stride are not
  // checked here: AvVideoWriter::append does that before it converts.
  convertBgrxToYuv420(BgrxPicture{picture.bytes, picture.stride, picture.width, picture.height},
                      Yuv420Planes{out.data[0], out.linesize[0], out.data[1], out.linesize[1],
                                   out.data[2], out.linesize[2]});
  return frame;
}

}  // namespace vesk

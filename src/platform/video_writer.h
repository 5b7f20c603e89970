#pragma once
// The video file writer the recorder relies on: one MPEG-4 file with one H.264
// video input that takes pixel buffers at rational presentation times.
//
// Life of a writer: idle → startWriting → writing → (startSession, appends,
// markAsFinished, finishWriting) → completed or failed; cancelWriting ends it
// early as cancelled. Every call is safe from any thread; the appends of one
// recording come from one thread, in increasing time order.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "platform/picture.h"

namespace vesk {

enum class VideoCodec { h264 };
enum class H264ProfileLevel { highAutoLevel };  // High profile, level chosen by the encoder
enum class ColorPrimaries { itu709 };
enum class TransferFunction { itu709 };
enum class YCbCrMatrix { itu709 };

// Colour of the encoded video, tagged in the stream. Samples are limited range.
struct VideoColorProperties {
  ColorPrimaries primaries = ColorPrimaries::itu709;
  TransferFunction transferFunction = TransferFunction::itu709;
  YCbCrMatrix yCbCrMatrix = YCbCrMatrix::itu709;

  bool operator==(const VideoColorProperties&) const = default;
};

struct VideoCompressionProperties {
  int64_t averageBitRate = 0;        // bits per second
  int64_t maxKeyFrameInterval = 0;   // frames between key frames, at most
  bool allowFrameReordering = true;  // false: no B-frames
  int64_t expectedSourceFrameRate = 0;
  H264ProfileLevel profileLevel = H264ProfileLevel::highAutoLevel;

  bool operator==(const VideoCompressionProperties&) const = default;
};

// Everything the single video input is configured with.
struct VideoInputSettings {
  VideoCodec codec = VideoCodec::h264;
  int64_t width = 0;  // pixels of the encoded picture
  int64_t height = 0;
  VideoColorProperties colorProperties;
  VideoCompressionProperties compressionProperties;

  bool operator==(const VideoInputSettings&) const = default;
};

enum class VideoWriterStatus {
  idle = 0,  // created, not writing yet
  writing = 1,
  completed = 2,
  failed = 3,
  cancelled = 4,
};

class VideoWriter {
 public:
  virtual ~VideoWriter() = default;

  // Whether an input with these settings can be added; asks the encoder.
  virtual bool canAddInput(const VideoInputSettings& settings) = 0;
  // Adds the one video input. Only after canAddInput said yes.
  virtual void addInput(const VideoInputSettings& settings) = 0;

  // Before startWriting: `listener` is told, on the writer's thread, how many
  // frames the file holds on disk each time more of them reach it for good
  // (a fragment flushed and synced, and the completed file).
  virtual void setFragmentListener(std::function<void(int64_t framesOnDisk)> listener) = 0;

  // Opens the file and the encoder. False when that fails: the status is then
  // failed and error() tells why.
  virtual bool startWriting() = 0;
  // Presentation times of appends count from zero.
  virtual void startSessionAtZero() = 0;

  // True when the input takes another pixel buffer, after waiting up to
  // `wait` for room; false at once when the writer can no longer become ready.
  virtual bool isReadyForMoreMediaData(std::chrono::milliseconds wait = {}) = 0;
  // Queues the buffer's picture for encoding at value / timescale seconds; the
  // writer keeps the buffer at most until its picture has been copied, so a
  // capture's memory comes back soon. False when it was not taken:
  // not writing, no session, not ready, or a time not after the previous one.
  virtual bool append(PictureRef buffer, int64_t value, int32_t timescale) = 0;

  // No more appends follow.
  virtual void markAsFinished() = 0;
  // Encodes what is queued, completes the file and then calls completion once,
  // on a thread of the writer's own. status() then says completed or failed.
  virtual void finishWriting(std::function<void()> completion) = 0;
  // Stops at once, discards what is queued and removes the partial file.
  virtual void cancelWriting() = 0;

  virtual VideoWriterStatus status() = 0;
  // Why the writer failed, when it did.
  virtual std::optional<Error> error() = 0;
};

class VideoWriterFactory {
 public:
  virtual ~VideoWriterFactory() = default;
  // A writer of an MPEG-4 file at `file`. It fails when something is already
  // there: a writer never replaces an existing item.
  virtual Result<std::unique_ptr<VideoWriter>> create(const std::filesystem::path& file) = 0;
};

}  // namespace vesk

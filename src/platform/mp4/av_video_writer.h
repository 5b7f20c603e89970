#pragma once
// The video writer: the thread-safe VideoWriter around one H264Track (x264
// and libavformat), which a thread of the writer's own drives.
//
// An append converts the caller's picture to yuv420p on the caller's thread
// and queues the frame, so the capture's memory is free again at once; a slot
// that repeats the previous picture queues the same frame again without any
// conversion, marked as a repeat. The writer's thread takes the frames in
// order and hands them to the track, which encodes them (x264 adds threads of
// its own), copies repeats without x264 where it can and writes the file:
// capture, conversion and encoding each run on a thread of their own, so a
// still screen costs next to nothing to record. The queue is small: "ready
// for more media data" means it has room, so a writer that falls behind says
// so at once instead of piling up pictures.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/mp4/frame_converter.h"
#include "platform/mp4/h264_encoder.h"
#include "platform/mp4/h264_track.h"
#include "platform/video_writer.h"

namespace vesk {

class AvVideoWriter final : public VideoWriter {
 public:
  // Frames waiting for the encoder, at most: as many as fit in kQueueBytes,
  // within these bounds. x264 takes two or three times as long for each of
  // its first few dozen frames as later on (a 1920x1080 recording falls
  // ~300 ms behind in its first half second); a queue that absorbs that keeps
  // the capture's memory from running out, which would lose pictures.
  // Frames beyond 2560x1440 wait two at most: at 3840x2160 each costs 12.4 MB,
  // the capture holds two 33 MB pictures of its own, and x264 is slower than
  // the capture there anyway, so more frames would hold memory, not pictures.
  static constexpr size_t kQueueBytes = size_t{48} << 20;
  static constexpr size_t kMinQueueCapacity = 2;
  static constexpr size_t kMaxQueueCapacity = 30;
  static constexpr int64_t kLargeFramePixels = int64_t{2560} * 1440;
  // The capacity for frames of width × height.
  static size_t queueCapacityFor(int64_t width, int64_t height);

  AvVideoWriter(std::filesystem::path file, H264Tuning tuning);
  // A writer still writing is cancelled: its partial file is removed.
  ~AvVideoWriter() override;

  bool configure(const VideoSettings& settings) override;
  void setFragmentListener(std::function<void(int64_t framesOnDisk)> listener) override;
  bool startWriting() override;
  bool waitForRoom(std::chrono::milliseconds wait = {}) override;
  bool append(PictureRef picture, int64_t slot) override;
  bool appendRepeat(int64_t slot) override;
  void markAsFinished() override;
  void finishWriting(std::function<void()> completion) override;
  void cancelWriting() override;
  VideoWriterStatus status() override;
  std::optional<Error> error() override;

 private:
  struct Slot {
    std::shared_ptr<AVFrame> picture;  // shared by the slots that repeat it
    int64_t pts;                       // in frames
    bool repeat;                       // the same picture as the slot before
  };
  struct Converted {
    std::shared_ptr<AVFrame> frame;
    bool repeat;
  };

  Result<Converted> pictureOf(const PictureRef& buffer);

  void run();
  void stopThread();
  bool readyLocked() const;

  const std::filesystem::path file_;
  const H264Tuning tuning_;
  std::optional<VideoSettings> settings_;          // set once, before writing starts
  std::function<void(int64_t)> fragmentListener_;  // set before writing starts
  // configure opens the encoder on this thread while the recording starts
  // (x264 takes tens of ms to open); startWriting waits for it.
  std::thread opener_;
  Result<std::unique_ptr<H264Encoder>> opened_{Error{"The video writer was not configured"}};

  // Made by startWriting with the file, then used only by the encoding
  // thread until it ends; null when no file was created.
  std::unique_ptr<H264Track> track_;

  // Made by startWriting, then used only by the appending thread.
  std::unique_ptr<FrameConverter> converter_;
  // The picture converted last, without keeping its pixels from being
  // recycled: a weak reference still tells that very buffer from every other.
  std::weak_ptr<const Picture> convertedBuffer_;
  std::shared_ptr<AVFrame> convertedFrame_;

  std::mutex mutex_;
  std::condition_variable wake_;       // the encoding thread: work, finishing or an end
  std::condition_variable roomFreed_;  // appenders: the queue shrank or writing ended
  // Guarded by mutex_.
  VideoWriterStatus status_ = VideoWriterStatus::idle;
  std::optional<Error> error_;
  std::deque<Slot> queue_;
  size_t queueCapacity_ = kMinQueueCapacity;  // set before writing starts
  bool markedFinished_ = false;
  std::optional<int64_t> lastPts_;
  bool finishRequested_ = false;
  std::function<void()> completion_;

  std::thread thread_;
};

class AvVideoWriterFactory final : public VideoWriterFactory {
 public:
  explicit AvVideoWriterFactory(H264Tuning tuning = {});
  Result<std::unique_ptr<VideoWriter>> create(const std::filesystem::path& file) override;

 private:
  const H264Tuning tuning_;
};

}  // namespace vesk

#include "platform/mp4/av_video_writer.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "base/file_system.h"
#include "base/thread_latency.h"
#include "platform/libav/av_error.h"

namespace vesk {
namespace {

// The encoder and x264's threads run this much below the rest of the process:
// a nice step is a factor of about 1.25 in the share of a busy processor, so
// 5 steps let the capture and the input polling have three times the
// encoder's share. The encoder may fall behind for a moment, which the queue
// absorbs; a missed grab or poll is lost for good.
constexpr int kEncoderNiceSteps = 5;

bool fitsInt(int64_t value) { return value > 0 && value <= INT_MAX; }

bool samePicture(const std::weak_ptr<const Picture>& converted, const PictureRef& buffer) {
  return !converted.owner_before(buffer) && !buffer.owner_before(converted);
}

bool usable(const Picture& buffer) {
  return buffer.bytes && buffer.width > 0 && buffer.height > 0 &&
         static_cast<int64_t>(buffer.stride) >= 4 * static_cast<int64_t>(buffer.width);
}

}  // namespace

AvVideoWriter::AvVideoWriter(std::filesystem::path file, H264Tuning tuning)
    : file_(std::move(file)), tuning_(std::move(tuning)) {}

AvVideoWriter::~AvVideoWriter() {
  if (opener_.joinable()) opener_.join();
  cancelWriting();
  stopThread();
}

bool AvVideoWriter::configure(const VideoSettings& settings) {
  if (settings_ || status() != VideoWriterStatus::idle) return false;
  if (!fitsInt(settings.width) || !fitsInt(settings.height) || !fitsInt(settings.fps) ||
      settings.fps <= 0 || !fitsInt(settings.keyFrameInterval) || settings.averageBitRate <= 0) {
    return false;
  }
  // Opening x264 takes 20-50 ms at 1920x1080, about as long as the capture
  // takes to start: the two overlap, and x264's refusal, if it comes, fails
  // startWriting. x264 starts its threads with the nice value of the opening
  // thread, which is lowered, and its name.
  opener_ = std::thread([this, settings] {
    lowerThreadPriority(kEncoderNiceSteps);
    opened_ = H264Encoder::open(settings, tuning_);
  });
  pthread_setname_np(opener_.native_handle(), "video.x264");
  settings_ = settings;
  queueCapacity_ = queueCapacityFor(settings.width, settings.height);
  return true;
}

size_t AvVideoWriter::queueCapacityFor(int64_t width, int64_t height) {
  if (width * height > kLargeFramePixels) return kMinQueueCapacity;
  const auto frameBytes = static_cast<size_t>(std::max<int64_t>(1, width * height * 3 / 2));
  return std::clamp(kQueueBytes / frameBytes, kMinQueueCapacity, kMaxQueueCapacity);
}

void AvVideoWriter::setFragmentListener(std::function<void(int64_t framesOnDisk)> listener) {
  fragmentListener_ = std::move(listener);
}

bool AvVideoWriter::startWriting() {
  auto refuse = [this](Error error) {
    {
      std::lock_guard lock(mutex_);
      status_ = VideoWriterStatus::failed;
      error_ = std::move(error);
    }
    roomFreed_.notify_all();
    return false;
  };
  {
    std::lock_guard lock(mutex_);
    if (status_ != VideoWriterStatus::idle) return false;
  }
  if (opener_.joinable()) opener_.join();
  if (!opened_.ok()) return refuse(opened_.error());  // also when never configured
  auto converter = FrameConverter::create(static_cast<int>(settings_->width),
                                          static_cast<int>(settings_->height));
  if (!converter.ok()) return refuse(converter.error());
  auto track = H264Track::create(file_, *settings_, std::move(opened_).value(), fragmentListener_);
  if (!track.ok()) return refuse(track.error());

  converter_ = std::move(converter).value();
  track_ = std::move(track).value();
  std::lock_guard lock(mutex_);
  if (status_ != VideoWriterStatus::idle) {  // cancelled meanwhile
    track_->abandon();
    (void)removeItem(file_);
    return false;
  }
  status_ = VideoWriterStatus::writing;
  thread_ = std::thread([this] {
    lowerThreadPriority(kEncoderNiceSteps);
    run();
  });
  pthread_setname_np(thread_.native_handle(), "video.encoder");
  roomFreed_.notify_all();  // pictures that came before may wait for this
  return true;
}

bool AvVideoWriter::readyLocked() const {
  return status_ == VideoWriterStatus::writing && !markedFinished_ && !finishRequested_ &&
         queue_.size() < queueCapacity_;
}

bool AvVideoWriter::waitForRoom(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // A writer not started yet is waited for, as one whose queue is full.
  roomFreed_.wait_for(lock, wait, [this] {
    return readyLocked() ||
           (status_ != VideoWriterStatus::writing && status_ != VideoWriterStatus::idle) ||
           markedFinished_ || finishRequested_;
  });
  return readyLocked();
}

bool AvVideoWriter::append(PictureRef buffer, int64_t slot) {
  if (!buffer || !usable(*buffer) || slot < 0) return false;
  const int64_t pts = slot;
  {
    std::lock_guard lock(mutex_);
    if (!readyLocked()) return false;
    if (lastPts_ && pts <= *lastPts_) return false;
  }
  // Converted outside the lock, so the encoder goes on meanwhile. Appends come
  // from one thread: nothing else makes the queue grow in between.
  auto picture = pictureOf(buffer);
  buffer.reset();
  std::unique_lock lock(mutex_);
  if (!picture.ok()) {
    if (status_ == VideoWriterStatus::writing) {
      status_ = VideoWriterStatus::failed;
      error_ = picture.error();
      queue_.clear();
      lock.unlock();
      wake_.notify_one();
      roomFreed_.notify_all();
    }
    return false;
  }
  if (!readyLocked()) {  // cancelled or finished meanwhile
    // The frame is not in the file: a later slot with this picture is no repeat.
    convertedFrame_.reset();
    convertedBuffer_.reset();
    return false;
  }
  lastPts_ = pts;
  queue_.push_back(Slot{std::move(picture.value().frame), pts, picture.value().repeat});
  lock.unlock();
  wake_.notify_one();
  return true;
}

bool AvVideoWriter::appendRepeat(int64_t slot) {
  if (slot < 0) return false;
  {
    std::lock_guard lock(mutex_);
    if (!readyLocked() || !convertedFrame_) return false;
    if (lastPts_ && slot <= *lastPts_) return false;
    lastPts_ = slot;
    queue_.push_back(Slot{convertedFrame_, slot, true});
  }
  wake_.notify_one();
  return true;
}

Result<AvVideoWriter::Converted> AvVideoWriter::pictureOf(const PictureRef& buffer) {
  if (convertedFrame_ && samePicture(convertedBuffer_, buffer))
    return Converted{convertedFrame_, true};
  convertedFrame_.reset();
  convertedBuffer_.reset();
  auto frame = converter_->convert(*buffer);
  if (!frame.ok()) return frame.error();
  convertedFrame_ = std::shared_ptr<AVFrame>(std::move(frame).value().release(), FrameDeleter{});
  convertedBuffer_ = buffer;
  return Converted{convertedFrame_, false};
}

void AvVideoWriter::markAsFinished() {
  {
    std::lock_guard lock(mutex_);
    markedFinished_ = true;
  }
  roomFreed_.notify_all();
}

void AvVideoWriter::finishWriting(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    if (status_ == VideoWriterStatus::writing && !finishRequested_) {
      finishRequested_ = true;
      completion_ = std::move(completion);
      wake_.notify_one();
      roomFreed_.notify_all();
      return;
    }
  }
  // Nothing left to finish: the outcome is already known.
  if (completion) completion();
}

void AvVideoWriter::cancelWriting() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != VideoWriterStatus::idle && status_ != VideoWriterStatus::writing) return;
    status_ = VideoWriterStatus::cancelled;
    queue_.clear();
  }
  wake_.notify_one();
  roomFreed_.notify_all();
  stopThread();
  // The thread has let go of the file, or never had one.
  if (track_) {
    track_->abandon();
    (void)removeItem(file_);
  }
}

VideoWriterStatus AvVideoWriter::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<Error> AvVideoWriter::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

void AvVideoWriter::stopThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Called from our own completion: the thread touches nothing after it.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void AvVideoWriter::run() {
  for (;;) {
    std::optional<Slot> slot;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] {
        return status_ != VideoWriterStatus::writing || !queue_.empty() || finishRequested_;
      });
      if (status_ != VideoWriterStatus::writing) break;
      if (!queue_.empty()) {
        slot = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    roomFreed_.notify_all();
    // The queue drains before finishing: every accepted slot is in the file.
    // Only this thread touches a queued frame's time and type, which the track sets.
    const Status failure =
        slot ? track_->write(*slot->picture, slot->pts, slot->repeat) : track_->finish();
    std::lock_guard lock(mutex_);
    if (status_ != VideoWriterStatus::writing) break;
    if (failure) {
      status_ = VideoWriterStatus::failed;
      error_ = *failure;
      queue_.clear();
      break;
    }
    if (!slot) {
      status_ = VideoWriterStatus::completed;
      break;
    }
  }
  roomFreed_.notify_all();
  track_->abandon();  // a failed or cancelled file stays incomplete
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    completion = std::move(completion_);
    completion_ = nullptr;
  }
  if (completion) completion();
}

AvVideoWriterFactory::AvVideoWriterFactory(H264Tuning tuning) : tuning_(std::move(tuning)) {
  // The tool never writes to standard error; libav and x264 would log there.
  av_log_set_level(AV_LOG_QUIET);
}

Result<std::unique_ptr<VideoWriter>> AvVideoWriterFactory::create(
    const std::filesystem::path& file) {
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ignored))) {
    return Error{"Cannot create " + file.string() + ": " + std::strerror(EEXIST)};
  }
  if (!av_guess_format("mp4", nullptr, nullptr)) {
    return avError(AVERROR_MUXER_NOT_FOUND, "Cannot write MPEG-4 files");
  }
  return std::unique_ptr<VideoWriter>(new AvVideoWriter(file, tuning_));
}

}  // namespace vesk

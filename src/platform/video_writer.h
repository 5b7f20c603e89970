#pragma once
// The video file writer the recorder relies on: one MPEG-4 file of H.264 video
// whose pictures fill constant-rate slots, slot n at n / fps seconds.
//
// Life of a writer: idle → configure → startWriting → writing → (appends,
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

// How the one video is encoded. It is always H.264 High profile, BT.709
// limited range, without B-frames, at a constant frame rate of `fps`.
struct VideoSettings {
  int64_t width = 0;  // pixels of the encoded picture
  int64_t height = 0;
  int64_t fps = 0;               // slots a second
  int64_t averageBitRate = 0;    // bits per second
  int64_t keyFrameInterval = 0;  // slots between key frames, at most

  bool operator==(const VideoSettings&) const = default;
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

  // Sets how the video is encoded, once, before startWriting; false, with
  // nothing set, when the settings are out of range. The encoder may begin to
  // open here, in the background: if it refuses the settings, startWriting
  // fails with its reason.
  virtual bool configure(const VideoSettings& settings) = 0;

  // Before startWriting: `listener` is told, on the writer's thread, how many
  // frames the file holds on disk each time more of them reach it for good
  // (a fragment flushed and synced, and the completed file).
  virtual void setFragmentListener(std::function<void(int64_t framesOnDisk)> listener) = 0;

  // Opens the file and the encoder. False when that fails: the status is then
  // failed and error() tells why.
  virtual bool startWriting() = 0;
  // True when there is room for another picture, after waiting up to `wait`
  // for it (also for startWriting, when it has not been called yet); false at
  // once when the writer can no longer take any.
  virtual bool waitForRoom(std::chrono::milliseconds wait = {}) = 0;
  // Queues the picture for encoding into `slot`; the writer keeps the picture
  // at most until it has been copied, so a capture's memory comes back soon.
  // False when it was not taken: not writing, no room, or a slot not after
  // the previous one.
  virtual bool append(PictureRef picture, int64_t slot) = 0;
  // Queues the picture taken last again, into `slot`, without the caller
  // holding on to it. False as append, and when no picture was taken yet.
  virtual bool appendRepeat(int64_t slot) = 0;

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

#pragma once
// Capture streams on wlroots compositors (wlr-screencopy). Each running
// stream has its own connection and a capture thread that asks for one
// picture per 1/fps at most, on absolute deadlines of the
// host clock. After the first picture the compositor copies only once
// something on the output changed, so a still screen delivers nothing and
// the recorder repeats the last picture into the slots between. A display
// is filmed whole; a window capture (a filter that names a window) films the
// window's region of the composited output, whatever lies on top of it, and
// moves the region with the window (looked up in sway's tree after each
// picture). Pictures are shared-memory buffers of a pool of queueDepth lent
// without a copy, or, when the output is turned or the copied size is not the
// picture size, turned upright or scaled into pictures of a pool. The
// pointer is never in the picture.
//
// Filters that leave applications out, or show only some without naming a
// window, fail to start: the compositor gives only the composited screen.
//
// One run of a wlroots capture stream, from start to stop: its own connection
// to the compositor, the output (or, for a window, the output's region) it
// films with wlr-screencopy, the shared-memory pictures the compositor copies
// into and, when the output is turned or the copied size is not the picture
// size, the turning and the scaler. A frame
// after the first is copied only once something on the output changed
// (copy_with_damage), so a still screen costs nothing and brings no picture.
// Used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "capture/buffer_pool.h"
#include "capture/picture_orientation.h"
#include "capture/threaded_capture_stream.h"
#include "platform/content_filter.h"
#include "platform/picture.h"
#include "platform/sway/sway_ipc.h"
#include "platform/sway/sway_window_follow.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wlroots/shm_picture.h"

struct zwlr_screencopy_frame_v1;
struct zwlr_screencopy_manager_v1;

namespace vesk {

class PictureScaler;

class WlrootsCaptureSession final : public CaptureLoop {
 public:
  // Connects, finds the filter's display and plans the capture. Fails when
  // the compositor cannot be reached, offers no screencopy, the display is
  // gone, or the filter asks to leave applications out or show only some:
  // screencopy copies the composited screen, which cannot honour either.
  static Result<std::unique_ptr<WlrootsCaptureSession>> open(
      const ContentFilter& filter, const StreamConfiguration& configuration);
  ~WlrootsCaptureSession();
  WlrootsCaptureSession(const WlrootsCaptureSession&) = delete;
  WlrootsCaptureSession& operator=(const WlrootsCaptureSession&) = delete;

  // The capture thread: asks for a picture once per interval at most and
  // waits for the compositor (and for a stop) in poll() on the connection.
  std::string producer() const override { return "The compositor"; }
  Status run(CaptureContext& context) override;

  // The listener of the frame in flight (data is the session).
  static void onBuffer(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                       std::uint32_t, std::uint32_t);
  static void onFlags(void*, zwlr_screencopy_frame_v1*, std::uint32_t);
  static void onReady(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                      std::uint32_t);
  static void onFailed(void*, zwlr_screencopy_frame_v1*);
  static void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                       std::uint32_t, std::uint32_t);
  static void onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                       std::uint32_t);
  static void onBufferDone(void*, zwlr_screencopy_frame_v1*);

 private:
  WlrootsCaptureSession() = default;

  // True while a requested picture has not arrived.
  bool pending() const { return frame_ != nullptr; }
  // Asks the compositor for the next picture, unless one is on its way or
  // every picture is still held.
  Status request();
  // Waits for the compositor until `until`, until wakeFd becomes readable or
  // until a picture arrived; returns the picture, if one did and it may be
  // shown. Fails when the connection is lost, the compositor could not copy
  // the output, or what is filmed changed beyond following.
  Result<std::optional<ScreenUpdate>> wait(std::chrono::steady_clock::time_point until, int wakeFd);
  // Makes the pictures once the compositor said what it copies, and checks
  // that it still copies the same afterwards.
  Status prepare();
  Result<ScreenUpdate> takePicture();
  // Whether the picture that arrived may be shown: the output is still
  // turned as its pictures are made for, and a filmed window is still at its
  // region and on screen. A picture that may not is dropped (skipped_), and
  // the capture set up anew where the change asks for it.
  Result<bool> checkPicture();
  // Follows the output's turn: the same sides → pictures turned the new way;
  // swapped sides → the error.
  Result<bool> checkTurn();
  Result<bool> checkWindow();
  // Gives up the frame that arrived, keeping the picture it would have used.
  void dropFrame();

  std::unique_ptr<WaylandConnection> connection_;     // closed last
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;  // owned by the connection
  WaylandOutput output_;
  std::optional<OutputRegion> region_;  // the whole output when absent
  int width_ = 0;                       // pixels of every picture
  int height_ = 0;
  std::chrono::steady_clock::duration interval_{};
  int depth_ = 0;  // pictures out at once, at most

  // The window a region follows, and sway's IPC to find it.
  std::optional<std::uint32_t> windowID_;
  std::unique_ptr<SwayIpc> ipc_;
  bool forceCopy_ = false;  // the next frame is copied without waiting for damage
  bool skipped_ = false;    // a picture arrived and was dropped

  // The frame in flight and what the compositor said of it.
  Proxy<zwlr_screencopy_frame_v1> frame_;
  std::uint32_t format_ = 0;
  int copiedWidth_ = 0;
  int copiedHeight_ = 0;
  int copiedStride_ = 0;
  bool shmOffered_ = false;
  bool yInvert_ = false;
  bool ready_ = false;
  bool failed_ = false;
  std::optional<Error> failure_;  // why the pictures could not be prepared
  bool first_ = true;
  BufferPool::Loan loan_;  // the picture the frame copies into (direct) or is scaled into

  // Direct: the compositor copies into the lent pictures. Otherwise into the
  // one shared picture, turned upright and/or scaled from there into `made_`
  // (through `upright_` when both).
  bool direct_ = false;
  OutputTransform transform_ = OutputTransform::normal;
  std::vector<ShmPicture> pictures_;
  std::unique_ptr<BufferPool> pool_;
  std::unique_ptr<PictureScaler> scaler_;
  std::shared_ptr<std::uint8_t> upright_;
  int uprightWidth_ = 0;
  int uprightHeight_ = 0;
  std::vector<std::shared_ptr<std::uint8_t>> made_;
  int madeStride_ = 0;
};

}  // namespace vesk

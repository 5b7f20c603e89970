// The video element's clock in frames: play and pause, seek to a frame,
// step one frame, and which frame the browser actually presents.
//
// Paused, the viewer stands on a whole frame and its time is frame / fps.
// Playing, the time is that of the frame on screen (requestVideoFrameCallback's
// mediaTime), so the overlay is drawn for the picture that is seen.
(() => {
  "use strict";
  const { frameTimeMs, frameAt, clamp } = globalThis.VeskViewer.maths;

  // The element is asked for a time a hair inside the frame, so that rounding
  // in the file's timestamps can never show the frame before.
  const NUDGE_S = 1e-4;

  class Player {
    constructor(video, onChange) {
      this.video = video;
      this.onChange = onChange;
      this.fps = 0;
      this.frames = 0;
      this.frame = 0;
      this.presentedFrame = null;
      this.presentedMs = null;
      this.seeking = false;
      this.video.addEventListener("seeked", () => {
        this.seeking = false;
        this.onChange();
      });
      this.video.addEventListener("play", () => this.onChange());
      // A pause of our own (before a seek) must not snap back to the old frame.
      this.pausedBySeek = false;
      this.video.addEventListener("pause", () => {
        if (this.pausedBySeek) this.pausedBySeek = false;
        else this.snapToFrame();
      });
      this.video.addEventListener("timeupdate", () => {
        if (!this.video.paused) {
          if (!this.watchesFrames) this.frame = this.frameOfTime(this.video.currentTime * 1000);
          this.onChange();
        }
      });
      this.watchesFrames = typeof video.requestVideoFrameCallback === "function";
      if (this.watchesFrames) this.watchFrames();
    }

    // Called when a recording is opened: its rate and number of frames.
    reset(fps, frames) {
      this.fps = fps;
      this.frames = frames;
      this.frame = 0;
      this.presentedFrame = null;
      this.presentedMs = null;
    }

    get ready() {
      return this.fps > 0 && this.frames > 0;
    }

    get playing() {
      return !this.video.paused && !this.video.ended;
    }

    frameOfTime(ms) {
      return clamp(frameAt(ms, this.fps), 0, Math.max(0, this.frames - 1));
    }

    // The time the overlay shows: the presented frame's while playing, the
    // frame stood on while paused.
    get timeMs() {
      if (this.playing && this.presentedMs !== null) return this.presentedMs;
      return frameTimeMs(this.frame, this.fps);
    }

    watchFrames() {
      this.video.requestVideoFrameCallback((now, metadata) => {
        if (this.fps > 0) {
          this.presentedMs = metadata.mediaTime * 1000;
          this.presentedFrame = Math.round(metadata.mediaTime * this.fps);
          if (this.playing) this.frame = clamp(this.presentedFrame, 0, this.frames - 1);
          this.onChange();
        }
        this.watchFrames();
      });
    }

    seekFrame(frame) {
      if (!this.ready) return;
      this.frame = clamp(Math.round(frame), 0, this.frames - 1);
      if (!this.video.paused) {
        this.pausedBySeek = true;
        this.video.pause();
      }
      const target = frameTimeMs(this.frame, this.fps) / 1000 + NUDGE_S;
      // The element keeps its clock in whole microseconds; closer than the
      // nudge is already there, and seeking in place would only churn.
      if (Math.abs(this.video.currentTime - target) > NUDGE_S / 2) {
        this.seeking = true;
        this.video.currentTime = target;
      }
      this.onChange();
    }

    step(delta) {
      this.seekFrame(this.frame + delta);
    }

    seekTime(ms) {
      this.seekFrame(this.frameOfTime(ms));
    }

    togglePlay() {
      if (!this.ready) return;
      if (this.playing) {
        this.video.pause();
      } else {
        if (this.frame >= this.frames - 1) this.seekFrame(0);
        this.video.play().catch(() => this.onChange());
      }
    }

    // After a pause, stand on the frame that was on screen.
    snapToFrame() {
      if (!this.ready) return;
      const shown = this.watchesFrames && this.presentedFrame !== null
        ? this.presentedFrame : this.frameOfTime(this.video.currentTime * 1000);
      this.seekFrame(this.video.ended ? this.frames - 1 : shown);
    }
  }

  const ns = (globalThis.VeskViewer = globalThis.VeskViewer || {});
  ns.player = Object.freeze({ Player });
})();

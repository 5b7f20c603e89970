// The panel beside the video: what the recording says about itself, and the
// messages about what could not be opened or does not agree.
(() => {
  "use strict";
  const { frameCount, formatSeconds } = globalThis.VeskViewer.maths;
  const { describeCapture } = globalThis.VeskViewer.eventlog;

  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  class Panel {
    constructor(info, messages) {
      this.info = info;
      this.messages = messages;
    }

    clear() {
      this.info.replaceChildren();
      this.messages.replaceChildren();
    }

    // level: "error" (something is missing or broken) or "warning" (it opened,
    // but something does not add up).
    message(level, text) {
      const item = document.createElement("p");
      item.className = `message ${level}`;
      item.setAttribute("role", level === "error" ? "alert" : "status");
      item.textContent = text;
      this.messages.append(item);
    }

    row(key, label, value) {
      let row = this.info.querySelector(`[data-key="${key}"]`);
      if (!row) {
        row = document.createElement("div");
        row.className = "row";
        row.dataset.key = key;
        row.append(document.createElement("dt"), document.createElement("dd"));
        this.info.append(row);
      }
      row.querySelector("dt").textContent = label;
      row.querySelector("dd").textContent = value;
    }

    showSource(label) {
      this.row("source", "Recording", label || "(unnamed)");
    }

    showLog(log) {
      const v = log.video;
      const c = log.capture || {};
      const vp = log.viewport;
      const frames = frameCount(v.durationMs, v.fps);
      const recordedAt = c.recordedAt ? new Date(c.recordedAt) : null;
      this.row("size", "Size", `${v.width} × ${v.height} pixels`);
      this.row("fps", "Frame rate", `${v.fps} fps`);
      this.row("frames", "Frames", `${frames} (${formatSeconds(v.durationMs)})`);
      this.row("sourceFrames", "Source frames", String(c.sourceFrames ?? "not said"));
      this.row("droppedFrames", "Dropped frames", String(c.droppedFrames ?? "not said"));
      this.row("avgSourceFps", "Average source rate",
        c.avgSourceFps === undefined ? "not said" : `${c.avgSourceFps} fps`);
      this.row("capture", "Filmed", describeCapture(log.capture));
      this.row("recordedAt", "Recorded at", recordedAt && !isNaN(recordedAt)
        ? `${c.recordedAt} (${recordedAt.toLocaleString()})` : String(c.recordedAt ?? "not said"));
      if (c.os) this.row("os", "System", c.os);
      this.row("viewport", "Filmed area",
        `${vp.width} × ${vp.height} points, ${+vp.deviceScaleFactor.toFixed(4)} pixels per point`);
      const count = (type) => log.actions.filter((a) => a.type === type).length;
      this.row("actions", "Actions", [plural(count("click"), "click", "clicks"),
        plural(count("type"), "typing burst", "typing bursts"),
        plural(count("scroll"), "scrolling burst", "scrolling bursts")].join(", "));
      this.row("pointer", "Pointer track", plural(log.pointer.length, "point", "points"));
    }

    // What the browser found in the video file.
    showVideo(width, height, durationS, fps) {
      const frames = fps ? `, ${Math.round(durationS * fps)} frames` : "";
      this.row("videoFile", "Video file",
        `${width} × ${height} pixels, ${formatSeconds(durationS * 1000)}${frames}`);
    }
  }

  const ns = (globalThis.VeskViewer = globalThis.VeskViewer || {});
  ns.panel = Object.freeze({ Panel });
})();

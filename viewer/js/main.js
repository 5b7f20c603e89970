// The page: opens a recording from files, a drop or ?dir=, wires the player,
// overlay, timeline and panel together, handles the keys, and exposes what it
// shows as window.viewerState (a read-only snapshot, for tests and tools).
(() => {
  "use strict";
  const V = globalThis.VeskViewer;
  const { frameCount, frameAtOrAfter, fitContain, formatSeconds } = V.maths;
  const { parseLog, compareWithVideo, LogError } = V.eventlog;

  const $ = (id) => document.getElementById(id);
  const video = $("video");
  const stage = $("stage");
  const controls = { prev: $("prev"), play: $("play"), next: $("next"), frame: $("frame"),
    frames: $("frames"), time: $("time") };

  const panel = new V.panel.Panel($("info"), $("messages"));
  const overlay = new V.overlay.Overlay($("overlay"));
  const player = new V.player.Player(video, render);
  const timeline = new V.timeline.Timeline($("timeline"), {
    seekToAction: (action) => player.seekFrame(frameAtOrAfter(action.tStart, player.fps)),
    seekToMs: (ms) => player.seekTime(ms),
  });

  let log = null;
  let status = "empty";
  let source = "";
  let objectUrl = null;
  let drawn = { pointer: null, ripples: [], badges: [] };
  let opening = 0;

  function setStatus(next) {
    status = next;
    document.body.dataset.status = next;
  }

  function fail(text) {
    panel.message("error", text);
  }

  // The size of the picture on the stage: the file's if it loaded, else the log's.
  function pictureSize() {
    if (video.videoWidth) return { width: video.videoWidth, height: video.videoHeight };
    if (log) return { width: log.video.width, height: log.video.height };
    return null;
  }

  function layout() {
    const size = pictureSize();
    if (size) stage.style.setProperty("--aspect", `${size.width} / ${size.height}`);
    overlay.resize(stage.clientWidth, stage.clientHeight, window.devicePixelRatio || 1);
    // The controls and the timeline line up with the picture.
    document.body.style.setProperty("--stage-width", `${stage.clientWidth}px`);
    render();
  }

  function render() {
    const ready = player.ready && status === "ready";
    const ms = ready ? player.timeMs : 0;
    const size = pictureSize();
    if (log && size && ready) {
      const picture = fitContain(size.width, size.height, overlay.cssWidth, overlay.cssHeight);
      // Log points map onto the picture in proportion, even when the file's
      // size disagrees with the log's (that is reported, not hidden).
      drawn = overlay.draw(log, ms, { x: picture.x, y: picture.y,
        scale: picture.width / log.video.width });
    } else {
      overlay.clear();
      drawn = { pointer: null, ripples: [], badges: [] };
    }
    timeline.setTime(ms);
    for (const b of [controls.prev, controls.play, controls.next, controls.frame]) {
      b.disabled = !ready;
    }
    controls.play.textContent = player.playing ? "Pause" : "Play";
    if (document.activeElement !== controls.frame) controls.frame.value = String(player.frame);
    controls.frames.textContent = ready ? `of ${player.frames} (last ${player.frames - 1})` : "";
    controls.time.textContent = ready
      ? `${formatSeconds(ms)} / ${formatSeconds(player.frames * 1000 / player.fps)}` : "";
  }

  function reset(label) {
    opening += 1;
    log = null;
    source = label;
    player.reset(0, 0);
    video.pause();
    video.controls = false;
    video.removeAttribute("src");
    video.load();
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = null;
    panel.clear();
    timeline.show([], 0);
    $("placeholder").hidden = true;
    setStatus("loading");
  }

  function showPlaceholder(lines) {
    const box = $("placeholder");
    box.replaceChildren(...lines.map((text) => {
      const p = document.createElement("p");
      p.textContent = text;
      return p;
    }));
    box.hidden = false;
  }

  // Opens what sources.js found: messages for every problem, and whatever can
  // be shown is shown.
  function open(found) {
    reset(found.label);
    const mine = opening;
    panel.showSource(found.label);
    for (const note of found.notes) panel.message("warning", note);
    if (found.logProblem) fail(found.logProblem);
    if (found.logText !== null) {
      try {
        log = parseLog(found.logText);
        panel.showLog(log);
        timeline.show(log.actions, log.video.durationMs);
      } catch (e) {
        if (!(e instanceof LogError)) throw e;
        fail(e.message);
      }
    }
    if (found.videoProblem) {
      fail(found.videoProblem);
      showPlaceholder(["There is no video to show.", found.videoProblem]);
      setStatus("error");
      layout();
      return;
    }
    if (found.videoUrl.startsWith("blob:")) objectUrl = found.videoUrl;
    video.addEventListener("loadedmetadata", () => mine === opening && videoLoaded(), { once: true });
    video.addEventListener("error", () => mine === opening && videoFailed(), { once: true });
    video.src = found.videoUrl;
  }

  function videoLoaded() {
    panel.showVideo(video.videoWidth, video.videoHeight, video.duration, log && log.video.fps);
    if (!log) {
      // Without the log there is no frame rate to step by: the browser's own
      // controls still play the video.
      video.controls = true;
      setStatus("error");
      layout();
      return;
    }
    for (const problem of compareWithVideo(log, {
      width: video.videoWidth, height: video.videoHeight, duration: video.duration })) {
      panel.message("warning", problem);
    }
    const fps = log.video.fps;
    // Step through the frames the file has, whatever the log claims.
    const frames = Number.isFinite(video.duration)
      ? Math.max(1, Math.round(video.duration * fps)) : frameCount(log.video.durationMs, fps);
    player.reset(fps, frames);
    timeline.show(log.actions, Math.max(log.video.durationMs, (frames * 1000) / fps));
    setStatus("ready");
    layout();
    player.seekFrame(0);
  }

  function videoFailed() {
    const error = video.error;
    const why = error && error.message ? ` (${error.message})` : "";
    const text = `The video could not be played${why}: the file may be damaged or not H.264 MP4.`;
    fail(text);
    showPlaceholder(["There is no video to show.", text]);
    setStatus("error");
    layout();
  }

  async function openFrom(promise) {
    try {
      open(await promise);
    } catch (e) {
      reset("");
      fail(`The recording could not be opened: ${e.message}`);
      showPlaceholder(["Nothing to show.", e.message]);
      setStatus("error");
    }
  }

  // Opening: two pickers, a drop anywhere, and ?dir= when served.
  for (const id of ["open-folder", "open-files"]) {
    $(id).addEventListener("change", (e) => {
      if (e.target.files.length) openFrom(V.sources.fromFiles(e.target.files));
      e.target.value = "";
    });
  }
  let dragDepth = 0;
  document.addEventListener("dragenter", (e) => {
    e.preventDefault();
    dragDepth += 1;
    $("drop-cover").hidden = false;
  });
  document.addEventListener("dragleave", () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (!dragDepth) $("drop-cover").hidden = true;
  });
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    dragDepth = 0;
    $("drop-cover").hidden = true;
    openFrom(V.sources.fromDrop(e.dataTransfer));
  });

  controls.play.addEventListener("click", () => player.togglePlay());
  controls.prev.addEventListener("click", () => player.step(-1));
  controls.next.addEventListener("click", () => player.step(1));
  controls.frame.addEventListener("change", () => {
    const frame = Number.parseInt(controls.frame.value, 10);
    if (Number.isFinite(frame)) player.seekFrame(frame);
    render();
  });

  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || !player.ready) return;
    if (e.target.closest && e.target.closest("input, textarea, select")) return;
    if (e.key === " ") {
      e.preventDefault();
      player.togglePlay();
    } else if (e.key === ",") {
      e.preventDefault();
      player.step(-1);
    } else if (e.key === ".") {
      e.preventDefault();
      player.step(1);
    }
  });
  // Space on a focused button would also click it on release.
  document.addEventListener("keyup", (e) => {
    if (e.key === " " && e.target.closest && e.target.closest("button")) e.preventDefault();
  });

  new ResizeObserver(layout).observe(stage);

  const copy = (value) => (value === null ? null : JSON.parse(JSON.stringify(value)));
  const deepFreeze = (value) => {
    if (value && typeof value === "object") Object.values(value).forEach(deepFreeze);
    return Object.freeze(value);
  };
  Object.defineProperty(window, "viewerState", {
    enumerable: true,
    get: () => deepFreeze({
      status,
      source,
      fps: player.fps,
      frames: player.frames,
      frame: player.frame,
      timeMs: player.ready ? player.timeMs : null,
      playing: player.playing,
      seeking: player.seeking,
      // The frame the browser last presented, from the video's own timestamps.
      presentedFrame: player.presentedFrame,
      // Overlay geometry and marks in CSS pixels of the overlay canvas.
      overlay: { width: overlay.cssWidth, height: overlay.cssHeight },
      pointer: copy(drawn.pointer),
      ripples: copy(drawn.ripples),
      badges: copy(drawn.badges),
      messages: Array.from(document.querySelectorAll("#messages .message"), (m) => ({
        level: m.classList.contains("error") ? "error" : "warning", text: m.textContent })),
    }),
  });

  const dir = new URLSearchParams(location.search).get("dir");
  if (dir) {
    openFrom(V.sources.fromUrl(dir));
  } else {
    setStatus("empty");
    layout();
  }
})();

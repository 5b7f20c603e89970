// Time and coordinate maths of the viewer, as pure functions: frames and
// milliseconds, where the pointer was, where a point lands on the displayed
// video, and which marks of the event log are live at a given time.
//
// The viewer's scripts are classic scripts that register on one namespace
// rather than ES modules: Chromium refuses module scripts on pages opened from
// file://, and the viewer must work when index.html is opened directly.
(() => {
  "use strict";

  // The recorder reads the pointer every 4 ms and writes a sample only when it
  // moved, so a gap longer than that between two samples is a rest at the first.
  const POLL_MS = 4;
  // How long a click's ripple lingers after the button went up.
  const RIPPLE_AFTER_MS = 400;
  // A typing or scrolling burst can last no time at all (one scroll notch);
  // its badge stays up at least this long after the burst's last event.
  const BADGE_AFTER_MS = 300;

  // Frames in a recording of the given duration: the recorder writes exactly
  // one frame per 1/fps second, so the log's duration is frames × 1000 ÷ fps.
  function frameCount(durationMs, fps) {
    return Math.max(0, Math.round((durationMs * fps) / 1000));
  }

  // The time at which a frame is shown: frame / fps.
  function frameTimeMs(frame, fps) {
    return (frame * 1000) / fps;
  }

  // The frame shown at a time (the last frame that starts at or before it).
  // The small tolerance keeps a time computed as frame / fps on its own frame.
  function frameAt(ms, fps) {
    return Math.floor((ms * fps) / 1000 + 1e-6);
  }

  // The first frame shown at or after a time: where an action can be seen.
  function frameAtOrAfter(ms, fps) {
    return Math.max(0, Math.ceil((ms * fps) / 1000 - 1e-6));
  }

  function clamp(value, low, high) {
    return Math.min(Math.max(value, low), high);
  }

  // Index of the last track point whose t is at or before ms, or -1.
  function lastAtOrBefore(track, ms) {
    let low = 0;
    let high = track.length - 1;
    let found = -1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      if (track[mid].t <= ms) {
        found = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return found;
  }

  // Where the pointer was at ms, in points, from a track of {t, x, y} sorted by
  // t. Between two samples it rests at the first until one polling interval
  // before the second, then moves in a straight line; so samples taken at
  // consecutive polls interpolate linearly, and a rest is not smeared into a
  // slow drift. Before the first sample and after the last it holds still.
  function pointerAt(track, ms) {
    if (!track.length) return null;
    const i = lastAtOrBefore(track, ms);
    if (i < 0) return { x: track[0].x, y: track[0].y };
    const a = track[i];
    if (i === track.length - 1) return { x: a.x, y: a.y };
    const b = track[i + 1];
    const moveFrom = Math.max(a.t, b.t - POLL_MS);
    if (ms <= moveFrom || b.t <= moveFrom) return { x: a.x, y: a.y };
    const f = (ms - moveFrom) / (b.t - moveFrom);
    return { x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f };
  }

  // The rectangle the video's picture occupies inside a box of the given size
  // when scaled to fit whole (object-fit: contain), centred.
  function fitContain(videoWidth, videoHeight, boxWidth, boxHeight) {
    if (!(videoWidth > 0 && videoHeight > 0)) return { x: 0, y: 0, width: 0, height: 0, scale: 0 };
    const scale = Math.min(boxWidth / videoWidth, boxHeight / videoHeight);
    const width = videoWidth * scale;
    const height = videoHeight * scale;
    return { x: (boxWidth - width) / 2, y: (boxHeight - height) / 2, width, height, scale };
  }

  // A point of the log (relative to the filmed area's top-left corner) in
  // video pixels: points × deviceScaleFactor.
  function pointToVideo(point, deviceScaleFactor) {
    return { x: point.x * deviceScaleFactor, y: point.y * deviceScaleFactor };
  }

  // A point of the log on the displayed picture, in the box's CSS pixels.
  function pointToDisplay(point, deviceScaleFactor, rect) {
    const v = pointToVideo(point, deviceScaleFactor);
    return { x: rect.x + v.x * rect.scale, y: rect.y + v.y * rect.scale };
  }

  // The clicks whose ripple shows at ms: from tDown to RIPPLE_AFTER_MS after
  // tUp. progress runs 0..1 while the button is down (the first 200 ms), fade
  // 0..1 after it went up.
  function ripplesAt(actions, ms) {
    const out = [];
    for (const a of actions) {
      if (a.type !== "click" || ms < a.tDown || ms > a.tUp + RIPPLE_AFTER_MS) continue;
      out.push({
        id: a.id,
        button: a.button,
        point: a.point,
        down: ms <= a.tUp,
        progress: clamp((ms - a.tDown) / 200, 0, 1),
        fade: ms <= a.tUp ? 0 : (ms - a.tUp) / RIPPLE_AFTER_MS,
      });
    }
    return out;
  }

  // The typing and scrolling bursts under way at ms, with the number of keys
  // typed so far for a typing burst.
  function badgesAt(actions, ms) {
    const out = [];
    for (const a of actions) {
      if (a.type !== "type" && a.type !== "scroll") continue;
      if (ms < a.tStart || ms > a.tEnd + BADGE_AFTER_MS) continue;
      const badge = { id: a.id, type: a.type };
      if (a.type === "type") {
        badge.keys = a.keys.length;
        badge.typed = a.keys.filter((k) => k.t <= ms).length;
      }
      out.push(badge);
    }
    return out;
  }

  // "1.234 s": times on the page, to the millisecond.
  function formatSeconds(ms) {
    return (ms / 1000).toFixed(3) + " s";
  }

  const ns = (globalThis.VeskViewer = globalThis.VeskViewer || {});
  ns.maths = Object.freeze({
    POLL_MS,
    RIPPLE_AFTER_MS,
    BADGE_AFTER_MS,
    frameCount,
    frameTimeMs,
    frameAt,
    frameAtOrAfter,
    clamp,
    pointerAt,
    fitContain,
    pointToVideo,
    pointToDisplay,
    ripplesAt,
    badgesAt,
    formatSeconds,
  });
})();

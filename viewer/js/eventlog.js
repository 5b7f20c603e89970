// Reading events.json: parse and check the parts the viewer relies on, and
// compare what the log says of its video with the video that was opened.
// Pure functions; every problem comes back as a sentence for the page.
(() => {
  "use strict";

  class LogError extends Error {}

  const isNumber = (v) => typeof v === "number" && Number.isFinite(v);

  function need(condition, what) {
    if (!condition) throw new LogError(`events.json is not an event log of vesk-capture: ${what}.`);
  }

  function checkPoint(p, where) {
    need(p && isNumber(p.x) && isNumber(p.y), `${where} has no numeric x and y`);
  }

  // The log as an object, or a LogError saying what is wrong with it.
  function parseLog(text) {
    let log;
    try {
      log = JSON.parse(text);
    } catch (e) {
      throw new LogError(`events.json is not valid JSON (${e.message}).`);
    }
    need(log && typeof log === "object" && !Array.isArray(log), "it is not a JSON object");
    const v = log.video;
    need(v && typeof v === "object", '"video" is missing');
    need(isNumber(v.fps) && v.fps > 0, '"video.fps" is not a positive number');
    need(isNumber(v.durationMs) && v.durationMs >= 0, '"video.durationMs" is not a number');
    need(isNumber(v.width) && isNumber(v.height), '"video.width" or "video.height" is missing');
    const vp = log.viewport;
    need(vp && typeof vp === "object", '"viewport" is missing');
    need(isNumber(vp.deviceScaleFactor) && vp.deviceScaleFactor > 0,
      '"viewport.deviceScaleFactor" is not a positive number');
    need(Array.isArray(log.pointer), '"pointer" is not a list');
    log.pointer.forEach((p, i) => {
      checkPoint(p, `pointer point ${i + 1}`);
      need(isNumber(p.t), `pointer point ${i + 1} has no time`);
    });
    need(Array.isArray(log.actions), '"actions" is not a list');
    log.actions.forEach((a, i) => {
      const where = `action ${i + 1}`;
      need(a && isNumber(a.tStart) && isNumber(a.tEnd), `${where} has no tStart and tEnd`);
      if (a.type === "click") {
        need(isNumber(a.tDown) && isNumber(a.tUp), `${where} (a click) has no tDown and tUp`);
        checkPoint(a.point, `${where} (a click)`);
      } else if (a.type === "type") {
        need(Array.isArray(a.keys) && a.keys.every((k) => k && isNumber(k.t)),
          `${where} (typing) has no list of key times`);
      }
    });
    return log;
  }

  // One line about what was filmed, from the log's "capture".
  function describeCapture(capture) {
    if (!capture || typeof capture !== "object") return "not said";
    if (capture.kind === "window") {
      const title = capture.title ? `“${capture.title}”` : "untitled";
      return `window ${title} of ${capture.app || "an unnamed app"} (display ${capture.displayId})`;
    }
    if (capture.kind === "display") {
      return `display ${capture.name ? `“${capture.name}” ` : ""}(id ${capture.displayId})`;
    }
    return String(capture.kind || "not said");
  }

  // Where the log and the video disagree, as sentences. video: what the
  // browser found in the file: width and height in pixels, duration in seconds.
  function compareWithVideo(log, video) {
    const problems = [];
    const lv = log.video;
    if (video.width !== lv.width || video.height !== lv.height) {
      problems.push(`The video is ${video.width} × ${video.height} pixels, but events.json ` +
        `says ${lv.width} × ${lv.height}: the two files may not belong together.`);
    }
    const videoMs = video.duration * 1000;
    // A frame's worth of slack: the file's duration ends with its last frame's.
    const slack = 1000 / lv.fps + 1;
    if (!Number.isFinite(videoMs) || Math.abs(videoMs - lv.durationMs) > slack) {
      problems.push(`The video lasts ${(videoMs / 1000).toFixed(3)} s, but events.json says ` +
        `${(lv.durationMs / 1000).toFixed(3)} s: the two files may not belong together.`);
    }
    const vp = log.viewport;
    if (isNumber(vp.width) && Math.abs(vp.width * vp.deviceScaleFactor - lv.width) > 1) {
      problems.push(`events.json's viewport (${vp.width} points × ${vp.deviceScaleFactor}) ` +
        `does not match its own video width of ${lv.width} pixels.`);
    }
    const late = log.actions.filter((a) => a.tStart > lv.durationMs);
    if (late.length) {
      problems.push(`${late.length} action(s) in events.json start after the end of the video.`);
    }
    return problems;
  }

  const ns = (globalThis.VeskViewer = globalThis.VeskViewer || {});
  ns.eventlog = Object.freeze({ LogError, parseLog, describeCapture, compareWithVideo });
})();

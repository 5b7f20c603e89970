// Reading events.json and comparing it with the video: what is accepted, and
// the sentence the page shows for each thing that is wrong.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadViewer } from "./load_viewer.mjs";

const { eventlog, timeline } = await loadViewer(["maths", "eventlog", "timeline"]);

// A log as the recorder writes it, small: 30 fps, 75 frames, 800 × 600.
function sampleLog() {
  return {
    version: 1,
    source: "desktop",
    video: { file: "recording.mp4", fps: 30, durationMs: 2500, width: 800, height: 600 },
    viewport: { width: 800, height: 600, deviceScaleFactor: 1 },
    capture: { kind: "display", name: "screen", displayId: 60, sourceFrames: 70,
      droppedFrames: 1, avgSourceFps: 28, recordedAt: "2026-12-16T22:53:34Z", os: "Linux 6.1" },
    pointer: [{ t: 0, x: 10, y: 20 }, { t: 500, x: 30, y: 40 }, { t: 2500, x: 30, y: 40 }],
    actions: [
      { id: 1, type: "click", button: "left", tStart: 200, tDown: 200, tEnd: 290, tUp: 290,
        point: { x: 100, y: 50 } },
      { id: 2, type: "scroll", tStart: 400, tEnd: 400 },
      { id: 3, type: "type", tStart: 1000, tEnd: 2000,
        keys: [{ t: 1000 }, { t: 1000 }, { t: 1000 }, { t: 2000 }] },
    ],
    dom: [],
  };
}

test("a log as the recorder writes it is read whole", () => {
  assert.deepEqual(eventlog.parseLog(JSON.stringify(sampleLog())), sampleLog());
});

test("a broken log is refused with a sentence that says what is wrong", () => {
  const edit = (change) => {
    const log = sampleLog();
    change(log);
    return JSON.stringify(log);
  };
  for (const [text, says] of [
    ['{"version":1,"video":{', "events.json is not valid JSON ("],
    ["", "events.json is not valid JSON ("],
    ["[1, 2]", "it is not a JSON object"],
    [edit((l) => delete l.video), '"video" is missing'],
    [edit((l) => { l.video.fps = 0; }), '"video.fps" is not a positive number'],
    [edit((l) => { l.video.durationMs = "long"; }), '"video.durationMs" is not a number'],
    [edit((l) => delete l.video.height), '"video.width" or "video.height" is missing'],
    [edit((l) => delete l.viewport), '"viewport" is missing'],
    [edit((l) => { l.viewport.deviceScaleFactor = null; }),
      '"viewport.deviceScaleFactor" is not a positive number'],
    [edit((l) => { l.pointer = {}; }), '"pointer" is not a list'],
    [edit((l) => { l.pointer[1] = { t: 5, x: "a", y: 1 }; }), "pointer point 2 has no numeric x and y"],
    [edit((l) => delete l.pointer[2].t), "pointer point 3 has no time"],
    [edit((l) => delete l.actions), '"actions" is not a list'],
    [edit((l) => delete l.actions[1].tEnd), "action 2 has no tStart and tEnd"],
    [edit((l) => delete l.actions[0].tUp), "action 1 (a click) has no tDown and tUp"],
    [edit((l) => delete l.actions[0].point), "action 1 (a click) has no numeric x and y"],
    [edit((l) => { l.actions[2].keys = [{}]; }), "action 3 (typing) has no list of key times"],
  ]) {
    assert.throws(() => eventlog.parseLog(text), (e) => {
      assert.ok(e instanceof eventlog.LogError, `${says}: ${e}`);
      assert.ok(e.message.includes(says), `"${e.message}" does not say "${says}"`);
      return true;
    });
  }
});

test("the log and the video are compared: size, duration, viewport, actions", () => {
  const log = sampleLog();
  const video = { width: 800, height: 600, duration: 2.5 };
  assert.deepEqual(eventlog.compareWithVideo(log, video), []);
  // Up to one frame of difference in duration is the file's own rounding.
  assert.deepEqual(eventlog.compareWithVideo(log, { ...video, duration: 2.5 + 1 / 30 }), []);
  for (const [change, says] of [
    [{ width: 1920, height: 1080 },
      "The video is 1920 × 1080 pixels, but events.json says 800 × 600"],
    [{ duration: 4.2 }, "The video lasts 4.200 s, but events.json says 2.500 s"],
    [{ duration: 2.5 - 2 / 30 }, "The video lasts 2.433 s"],
    [{ duration: NaN }, "The video lasts"],
  ]) {
    const problems = eventlog.compareWithVideo(log, { ...video, ...change });
    assert.equal(problems.length, 1, JSON.stringify(problems));
    assert.ok(problems[0].includes(says), `"${problems[0]}" does not say "${says}"`);
  }
  const odd = sampleLog();
  odd.viewport.deviceScaleFactor = 2;
  odd.actions.push({ id: 4, type: "scroll", tStart: 2600, tEnd: 2600 });
  assert.deepEqual(eventlog.compareWithVideo(odd, video), [
    "events.json's viewport (800 points × 2) does not match its own video width of 800 pixels.",
    "1 action(s) in events.json start after the end of the video.",
  ]);
});

test("what was filmed, in a few words", () => {
  for (const [capture, says] of [
    [{ kind: "display", name: "DP-1", displayId: 7 }, "display “DP-1” (id 7)"],
    [{ kind: "display", name: "", displayId: 7 }, "display (id 7)"],
    [{ kind: "window", app: "xterm", title: "a/b", displayId: 7 }, "window “a/b” of xterm (display 7)"],
    [{ kind: "window", app: "", title: "", displayId: 7 }, "window untitled of an unnamed app (display 7)"],
    [undefined, "not said"],
  ]) {
    assert.equal(eventlog.describeCapture(capture), says);
  }
});

test("a timeline mark's details", () => {
  const [click, scroll, typing] = sampleLog().actions;
  assert.deepEqual(timeline.describeAction(click), [
    "Click #1 · left button", "at 100, 50 points", "down 0.200 s, up 0.290 s (held 90 ms)"]);
  assert.deepEqual(timeline.describeAction(scroll), ["Scrolling #2", "at 0.400 s"]);
  assert.deepEqual(timeline.describeAction({ ...scroll, tEnd: 700 }),
    ["Scrolling #2", "0.400 s to 0.700 s"]);
  assert.deepEqual(timeline.describeAction(typing), ["Typing #3 · 4 keys", "1.000 s to 2.000 s"]);
});

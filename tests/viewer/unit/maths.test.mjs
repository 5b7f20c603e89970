// The viewer's time and coordinate maths: frames and times, the pointer
// between samples, points on the displayed picture, live ripples and badges.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadViewer } from "./load_viewer.mjs";

const { maths } = await loadViewer(["maths"]);

const near = (actual, expected, tolerance = 1e-9, what = "") => {
  for (const key of Object.keys(expected)) {
    assert.ok(Math.abs(actual[key] - expected[key]) <= tolerance,
      `${what} ${key}: ${actual[key]} is not ${expected[key]}`);
  }
};

test("frame counts come from the log's duration and rate", () => {
  for (const [durationMs, fps, frames] of [
    [4166.7, 30, 125], [2500, 30, 75], [1000, 60, 60], [33.3, 30, 1], [1041.7, 24, 25],
    [0, 30, 0],
  ]) {
    assert.equal(maths.frameCount(durationMs, fps), frames, `${durationMs} ms at ${fps} fps`);
  }
});

test("a frame's time is frame / fps, and finds its way back to the same frame", () => {
  for (const fps of [10, 24, 25, 30, 60, 120]) {
    const interval = 1000 / fps;
    for (let frame = 0; frame < 400; frame += 1) {
      const ms = maths.frameTimeMs(frame, fps);
      assert.equal(ms, (frame * 1000) / fps);
      assert.equal(maths.frameAt(ms, fps), frame, `frameAt ${frame} at ${fps} fps`);
      assert.equal(maths.frameAtOrAfter(ms, fps), frame, `frameAtOrAfter ${frame} at ${fps} fps`);
      // Inside the frame's slot: shown is this frame, the next one starts after.
      assert.equal(maths.frameAt(ms + interval * 0.6, fps), frame);
      assert.equal(maths.frameAtOrAfter(ms + interval * 0.01, fps), frame + 1);
    }
  }
});

test("the pointer between samples", () => {
  const moving = [{ t: 100, x: 10, y: 20 }, { t: 104, x: 14, y: 28 }, { t: 108, x: 22, y: 28 }];
  const rest = [{ t: 0, x: 10, y: 10 }, { t: 1000, x: 110, y: 60 }];
  for (const [name, track, ms, expected] of [
    ["before the first sample it is at the first", moving, 50, { x: 10, y: 20 }],
    ["on a sample it is there", moving, 104, { x: 14, y: 28 }],
    ["between samples one poll apart it moves linearly", moving, 101, { x: 11, y: 22 }],
    ["... in both segments", moving, 107, { x: 20, y: 28 }],
    ["after the last sample it stays", moving, 5000, { x: 22, y: 28 }],
    ["a long gap is a rest at the first sample", rest, 500, { x: 10, y: 10 }],
    ["... until one poll before the next", rest, 996, { x: 10, y: 10 }],
    ["... then it moves within that poll", rest, 998, { x: 60, y: 35 }],
    ["... and arrives on the next sample", rest, 1000, { x: 110, y: 60 }],
  ]) {
    near(maths.pointerAt(track, ms), expected, 1e-9, name);
  }
  assert.equal(maths.pointerAt([], 10), null);
  near(maths.pointerAt([{ t: 5, x: 1, y: 2 }, { t: 5, x: 3, y: 4 }], 5), { x: 3, y: 4 });
});

test("the picture fits its box whole, centred", () => {
  for (const [video, box, expected] of [
    [[800, 600], [800, 600], { x: 0, y: 0, width: 800, height: 600, scale: 1 }],
    [[800, 600], [400, 300], { x: 0, y: 0, width: 400, height: 300, scale: 0.5 }],
    [[800, 600], [1000, 600], { x: 100, y: 0, width: 800, height: 600, scale: 1 }],
    [[1920, 1080], [960, 720], { x: 0, y: 90, width: 960, height: 540, scale: 0.5 }],
  ]) {
    near(maths.fitContain(...video, ...box), expected);
  }
  near(maths.fitContain(0, 0, 100, 100), { width: 0, height: 0, scale: 0 });
});

test("a point of the log lands on the displayed picture", () => {
  const letterboxed = { x: 100, y: 0, scale: 0.5 };
  for (const [point, dsf, rect, expected] of [
    [{ x: 300, y: 200 }, 1, { x: 0, y: 0, scale: 1 }, { x: 300, y: 200 }],
    // Two video pixels per point, shown at half size: points come out as CSS pixels.
    [{ x: 300, y: 200 }, 2, { x: 0, y: 0, scale: 0.5 }, { x: 300, y: 200 }],
    [{ x: 300, y: 200 }, 2, letterboxed, { x: 400, y: 200 }],
    [{ x: -10, y: 650 }, 1, { x: 0, y: 0, scale: 1 }, { x: -10, y: 650 }],
    [{ x: 801, y: 0 }, 0.9988, { x: 0, y: 0, scale: 1 }, { x: 800.0388, y: 0 }],
  ]) {
    near(maths.pointToDisplay(point, dsf, rect), expected, 1e-6);
  }
  near(maths.pointToVideo({ x: 12.5, y: 4 }, 2), { x: 25, y: 8 });
});

const actions = [
  { id: 1, type: "click", button: "left", tStart: 1000, tDown: 1000, tEnd: 1300, tUp: 1300,
    point: { x: 300, y: 200 } },
  { id: 2, type: "type", tStart: 2000, tEnd: 2400,
    keys: [{ t: 2000 }, { t: 2100 }, { t: 2100 }, { t: 2400 }] },
  { id: 3, type: "scroll", tStart: 3000, tEnd: 3000 },
];

test("a click's ripple shows from the press to a little after the release", () => {
  const ids = (ms) => maths.ripplesAt(actions, ms).map((r) => r.id);
  assert.deepEqual(ids(999.9), []);
  assert.deepEqual(ids(1000), [1]);
  assert.deepEqual(ids(1300 + maths.RIPPLE_AFTER_MS), [1]);
  assert.deepEqual(ids(1300 + maths.RIPPLE_AFTER_MS + 0.1), []);
  const pressed = maths.ripplesAt(actions, 1100)[0];
  assert.deepEqual({ ...pressed, progress: undefined },
    { id: 1, button: "left", point: { x: 300, y: 200 }, down: true, progress: undefined, fade: 0 });
  assert.equal(pressed.progress, 0.5);
  const released = maths.ripplesAt(actions, 1300 + maths.RIPPLE_AFTER_MS / 2)[0];
  assert.equal(released.down, false);
  assert.equal(released.fade, 0.5);
});

test("badges last as long as their burst, and a burst of no length still shows", () => {
  const at = (ms) => maths.badgesAt(actions, ms);
  assert.deepEqual(at(1999), []);
  assert.deepEqual(at(2000), [{ id: 2, type: "type", keys: 4, typed: 1 }]);
  assert.deepEqual(at(2150), [{ id: 2, type: "type", keys: 4, typed: 3 }]);
  assert.deepEqual(at(2400), [{ id: 2, type: "type", keys: 4, typed: 4 }]);
  assert.deepEqual(at(2400 + maths.BADGE_AFTER_MS + 1), []);
  assert.deepEqual(at(3000), [{ id: 3, type: "scroll" }]);
  assert.deepEqual(at(3000 + maths.BADGE_AFTER_MS), [{ id: 3, type: "scroll" }]);
  assert.deepEqual(at(3000 + maths.BADGE_AFTER_MS + 1), []);
});

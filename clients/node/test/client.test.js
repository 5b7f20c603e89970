// The client against the real recorder on a private Xvfb: permission, list,
// a recording from ready to done, and the ways one fails.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { list, permission, record, VeskCaptureError } from "../index.js";
import {
  binary, decodedFrames, environmentFor, finishedRecording, processEnded, sleep, startXvfb,
} from "../test-support/environment.js";

let x;
let scratch;

before(async () => {
  x = await startXvfb();
  scratch = mkdtempSync(join(tmpdir(), "vesk-node-client-"));
});

after(async () => {
  await x?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const options = () => ({ binary, env: x.env });

async function rejectsWith(promise, code) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof VeskCaptureError, `not a VeskCaptureError: ${error}`);
    assert.ok(error instanceof Error);
    assert.equal(error.code, code, error.message);
    assert.equal(typeof error.message, "string");
    assert.ok(error.message.length > 0);
    return true;
  });
}

test("permission is granted on X11", { timeout: 30000 }, async () => {
  assert.deepEqual(await permission(options()), { screen: true });
  assert.deepEqual(await permission({ ...options(), request: true }), { screen: true });
});

test("permission without a display is refused, not an error", { timeout: 30000 }, async () => {
  const result = await permission({ binary, env: environmentFor(null) });
  assert.equal(result.screen, false);
});

test("list returns the displays and windows", { timeout: 30000 }, async () => {
  const result = await list({ ...options(), excludePids: [process.pid] });
  assert.equal(result.event, undefined);
  assert.equal(result.displays.length, 1);
  const [display] = result.displays;
  assert.equal(display.width, 640);
  assert.equal(display.height, 480);
  assert.equal(display.main, true);
  assert.equal(typeof display.id, "number");
  assert.ok(Array.isArray(result.windows));
});

test("list of a display that cannot be opened is the permission error", { timeout: 30000 }, async () => {
  await rejectsWith(list({ binary, env: environmentFor(null) }), "permission");
});

test("a recording goes from ready and started to done", { timeout: 30000 }, async () => {
  const out = join(scratch, "whole", "deeper");
  const seen = [];
  const recording = record({ ...options(), out, fps: 30 });
  assert.equal(typeof recording.pid, "number");
  for (const name of ["ready", "started", "done"]) recording.on(name, (info) => seen.push([name, info]));

  assert.deepEqual(await recording.ready, {});
  assert.deepEqual(await recording.started, { width: 640, height: 480, fps: 30 });
  await sleep(1200);
  const done = await recording.stop();
  assert.equal(done.dir, out);
  assert.ok(done.frames > 0, JSON.stringify(done));
  assert.ok(done.durationMs > 0);
  for (const key of ["sourceFrames", "droppedFrames", "clicks"]) assert.equal(typeof done[key], "number");
  assert.deepEqual(await recording.done, done);
  assert.ok(processEnded(recording.pid), "done settles once the recorder has exited");
  assert.equal(await recording.stop(), done, "stop twice gives the same summary");

  assert.deepEqual(seen.map(([name]) => name).sort(), ["done", "ready", "started"]);
  assert.ok(finishedRecording(out));
  assert.equal(await decodedFrames(join(out, "recording.mp4")), done.frames);
});

test("the recorder's exit is an event", { timeout: 30000 }, async () => {
  const recording = record({ ...options(), out: join(scratch, "exit"), fps: 30 });
  const exited = new Promise((resolve) => recording.once("exit", (code, signal) => resolve({ code, signal })));
  await recording.started;
  await recording.stop();
  assert.deepEqual(await exited, { code: 0, signal: null });
});

test("an unknown window rejects every promise with not-found", { timeout: 30000 }, async () => {
  const recording = record({ ...options(), out: join(scratch, "window"), window: 999999 });
  const errors = [];
  recording.on("error", (error) => errors.push(error));
  await rejectsWith(recording.ready, "not-found");
  await rejectsWith(recording.started, "not-found");
  await rejectsWith(recording.stop(), "not-found");
  assert.ok(processEnded(recording.pid), "an error is told once the recorder has exited");
  assert.equal(errors.length, 1);
  assert.equal(errors[0].message, "This window is no longer on screen.");
  assert.deepEqual(errors[0].event, { event: "error", code: "not-found", message: "This window is no longer on screen." });
});

test("an error nobody listens to does not end the program", { timeout: 30000 }, async () => {
  const recording = record({ ...options(), out: join(scratch, "unheard"), window: 999999 });
  await new Promise((resolve) => recording.once("exit", resolve));
  await sleep(50);
  await rejectsWith(recording.done, "not-found");
});

test("a folder that cannot be created is the write error", { timeout: 30000 }, async () => {
  const file = join(scratch, "a-file");
  writeFileSync(file, "");
  const recording = record({ ...options(), out: join(file, "sub") });
  await rejectsWith(recording.done, "write");
  await assert.rejects(recording.done, /Could not prepare the recording/);
});

test("a recording without out is the recorder's usage error", { timeout: 30000 }, async () => {
  await rejectsWith(record(options()).done, "usage");
});

test("display and window together are refused before anything runs", { timeout: 30000 }, () => {
  assert.throws(() => record({ ...options(), out: join(scratch, "both"), display: 1, window: 2 }), TypeError);
});

test("a binary that does not exist is the spawn error", { timeout: 30000 }, async () => {
  const missing = join(scratch, "no-such-recorder");
  await rejectsWith(list({ binary: missing }), "spawn");
  await rejectsWith(permission({ binary: missing }), "spawn");
  const recording = record({ binary: missing, out: join(scratch, "missing") });
  assert.equal(recording.pid, undefined);
  await rejectsWith(recording.ready, "spawn");
  await rejectsWith(recording.stop(), "spawn");
});

test("the binary comes from VESK_CAPTURE_BINARY by default", { timeout: 30000 }, async () => {
  const saved = process.env.VESK_CAPTURE_BINARY;
  process.env.VESK_CAPTURE_BINARY = join(scratch, "elsewhere");
  try {
    await rejectsWith(list({ env: x.env }), "spawn");
    process.env.VESK_CAPTURE_BINARY = binary;
    assert.equal((await list({ env: x.env })).displays.length, 1);
  } finally {
    if (saved === undefined) delete process.env.VESK_CAPTURE_BINARY;
    else process.env.VESK_CAPTURE_BINARY = saved;
  }
});

test("a folder whose name starts with dashes is still the folder", { timeout: 30000 }, async () => {
  // Relative names are taken from the recorder's working folder, which is ours.
  const saved = process.cwd();
  process.chdir(scratch);
  try {
    const recording = record({ ...options(), out: "--dashed", fps: 30 });
    await recording.started;
    const done = await recording.stop();
    assert.equal(done.dir, join(scratch, "--dashed"));
    assert.ok(finishedRecording(join(scratch, "--dashed")));
  } finally {
    process.chdir(saved);
  }
});

test("kill with SIGINT stops a recording like stop()", { timeout: 30000 }, async () => {
  const out = join(scratch, "sigint");
  const recording = record({ ...options(), out, fps: 30 });
  await recording.started;
  await sleep(300);
  recording.kill("SIGINT");
  const done = await recording.done;
  assert.ok(done.frames > 0);
  assert.ok(finishedRecording(out));
});

test("a recorder killed outright rejects with exited", { timeout: 30000 }, async () => {
  const recording = record({ ...options(), out: join(scratch, "sigkill"), fps: 30 });
  await recording.ready;
  recording.kill("SIGKILL");
  await rejectsWith(recording.done, "exited");
  await assert.rejects(recording.done, /SIGKILL/);
});

test("an X server that goes away interrupts the recording, which still ends with done", { timeout: 30000 }, async () => {
  const own = await startXvfb();
  try {
    const out = join(scratch, "interrupted");
    const recording = record({ binary, env: own.env, out, fps: 30 });
    const interruptions = [];
    recording.on("interrupted", (info) => interruptions.push(info));
    await recording.started;
    await sleep(1200);
    await own.stop();
    const done = await recording.done;
    assert.ok(done.frames > 0);
    assert.equal(interruptions.length, 1);
    assert.match(interruptions[0].message, /X display was lost/);
    assert.ok(finishedRecording(out));
    assert.ok(await decodedFrames(join(out, "recording.mp4")) > 0);
  } finally {
    await own.stop();
  }
});

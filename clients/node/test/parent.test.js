// The recorder never outlives the program that drives it: whichever way that
// program ends, the recording stops and its file is finished.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import {
  binary, decodedFrames, finishedRecording, processEnded, recordingParentScript, sleep, startXvfb, waitUntilEnded,
} from "../test-support/environment.js";

let x;
let scratch;

before(async () => {
  x = await startXvfb();
  scratch = mkdtempSync(join(tmpdir(), "vesk-node-parent-"));
});

after(async () => {
  await x?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Starts the recording program; resolves once it says its recording started,
// with the program, the recorder's pid and a promise of the program's end.
async function startParent(mode, out) {
  // The binary through VESK_CAPTURE_BINARY: the client's default.
  const parent = spawn(process.execPath, [recordingParentScript, mode, out], {
    env: { ...x.env, VESK_CAPTURE_BINARY: binary },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const ended = new Promise((resolve) => parent.once("exit", (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: parent.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    return done ? null : JSON.parse(value);
  };
  const first = await next();
  assert.ok(first && first.recorder, `the program said ${JSON.stringify(first)}`);
  return { parent, recorder: first.recorder, second: first.second, ended, next };
}

async function assertFinished(recorder, out) {
  assert.ok(await waitUntilEnded(recorder, 10000), "the recorder is still running");
  assert.ok(finishedRecording(out), "the recording was not finished");
  assert.ok(await decodedFrames(join(out, "recording.mp4")) > 0);
}

test("a parent killed with SIGKILL: the recorder sees its input end and finishes the file", { timeout: 30000 }, async () => {
  const out = join(scratch, "sigkill");
  const { parent, recorder, ended } = await startParent("wait", out);
  await sleep(1200);
  assert.ok(!processEnded(recorder));
  parent.kill("SIGKILL");
  assert.deepEqual(await ended, { code: null, signal: "SIGKILL" });
  await assertFinished(recorder, out);
});

test("a parent that calls process.exit stops its recorder on the way out", { timeout: 30000 }, async () => {
  const out = join(scratch, "exit");
  const { recorder, ended } = await startParent("exit", out);
  assert.deepEqual(await ended, { code: 0, signal: null });
  await assertFinished(recorder, out);
});

test("SIGTERM to a parent without a handler of its own: the recorder is stopped and the parent dies by it", { timeout: 30000 }, async () => {
  const out = join(scratch, "sigterm");
  const { parent, recorder, ended } = await startParent("wait", out);
  await sleep(500);
  parent.kill("SIGTERM");
  assert.deepEqual(await ended, { code: null, signal: "SIGTERM" });
  await assertFinished(recorder, out);
});

test("SIGTERM to a parent with a handler of its own is left to that handler", { timeout: 30000 }, async () => {
  const out = join(scratch, "handled");
  const { parent, recorder, ended, next } = await startParent("handle-sigterm", out);
  await sleep(500);
  parent.kill("SIGTERM");
  const said = await next();
  assert.ok(said.done && said.done.frames > 0, JSON.stringify(said));
  assert.deepEqual(await ended, { code: 0, signal: null });
  await assertFinished(recorder, out);
});

test("two copies of the module: SIGTERM still ends the parent, and both recorders finish", { timeout: 30000 }, async () => {
  const out = join(scratch, "copies");
  const { parent, recorder, second, ended } = await startParent("two-copies", out);
  assert.equal(typeof second, "number");
  await sleep(500);
  parent.kill("SIGTERM");
  assert.deepEqual(await ended, { code: null, signal: "SIGTERM" });
  await assertFinished(recorder, out);
  await assertFinished(second, `${out}-second`);
});

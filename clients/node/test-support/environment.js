// What the tests share: the recorder under test, a private Xvfb, and checks
// of what a recording leaves behind.
import { spawn, execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
const execFileP = promisify(execFile);

/** The recorder: VESK_CAPTURE_BINARY, else VESK_BUILD_DIR/vesk-capture, else the repository's build. */
export const binary = process.env.VESK_CAPTURE_BINARY ||
  join(process.env.VESK_BUILD_DIR || join(here, "..", "..", "..", "build"), "vesk-capture");

/** This process's environment without any display, plus the given one. */
export function environmentFor(display) {
  const env = { ...process.env };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XAUTHORITY", "VESK_BACKEND"]) {
    delete env[name];
  }
  if (display) env.DISPLAY = display;
  return env;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * A private Xvfb on a free display number (-displayfd tells which).
 * -noreset keeps the server as it is when its last client leaves.
 */
export async function startXvfb() {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    server.once("error", reject);
    server.once("exit", () => reject(new Error("Xvfb did not start")));
  });
  const display = `:${number}`;
  return {
    display,
    env: environmentFor(display),
    process: server,
    async stop() {
      if (server.exitCode !== null || server.signalCode !== null) return;
      const exited = new Promise((resolve) => server.once("exit", resolve));
      server.kill("SIGTERM");
      await exited;
    },
  };
}

/** True once the process is gone (or a zombie nobody reaps). */
export function processEnded(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

export async function waitUntilEnded(pid, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (processEnded(pid)) return true;
    await sleep(50);
  }
  return processEnded(pid);
}

/** The number of frames ffprobe decodes from the video; throws if it reports any problem. */
export async function decodedFrames(video) {
  const { stdout, stderr } = await execFileP("ffprobe", ["-v", "error", "-select_streams", "v:0",
    "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", video]);
  if (stderr.trim() !== "") throw new Error(`ffprobe: ${stderr.trim()}`);
  return Number(stdout.trim());
}

/** A recording finished as a normal end finishes it: the video, events.json, no journal. */
export function finishedRecording(dir) {
  return existsSync(join(dir, "recording.mp4")) && existsSync(join(dir, "events.json")) &&
    !existsSync(join(dir, ".vesk-journal"));
}

export const recordingParentScript = join(here, "recording-parent.js");

// Drives the vesk-capture recorder: spawns it, reads its JSON lines and turns
// them into promises and events. Node's standard library only.
import { spawn } from "node:child_process";
import { EventEmitter } from "node:events";
import { createInterface } from "node:readline";

/** Any failure: the recorder's "error" event, or a recorder that could not start or ended without a result. */
export class VeskCaptureError extends Error {
  constructor(code, message, event = null) {
    super(message);
    this.name = "VeskCaptureError";
    this.code = code;
    this.event = event;
  }
}

// ---- Recorders still running when this process ends ------------------------

const live = new Set();
const parentSignals = ["SIGINT", "SIGTERM", "SIGHUP"];

// The process is ending: recorders get SIGTERM, which a recording takes as a
// stop request and finishes its file. Only synchronous work is possible here.
function onParentExit() {
  for (const child of live) {
    try {
      child.kill("SIGTERM");
    } catch {
      // Already gone.
    }
  }
}

// Marks the listener below in every copy of this module loaded in the
// process, so that two copies never take each other for the application.
const stopsRecorders = Symbol.for("vesk-capture.stopsRecordersOnSignal");

// A signal that would end this process by default ends it still, recorders
// stopped first. When the application listens to the signal itself, it decides
// what happens (and its recordings are stopped on "exit" if it exits).
function onParentSignal(signal) {
  if (process.listeners(signal).some((listener) => listener[stopsRecorders] !== true)) return;
  onParentExit();
  stopWatchingParent();
  // With no listener left Node has restored the default action: die by it.
  process.kill(process.pid, signal);
}

onParentSignal[stopsRecorders] = true;

function watchParent() {
  process.on("exit", onParentExit);
  for (const signal of parentSignals) process.on(signal, onParentSignal);
}

function stopWatchingParent() {
  process.removeListener("exit", onParentExit);
  for (const signal of parentSignals) process.removeListener(signal, onParentSignal);
}

function track(child) {
  if (live.size === 0) watchParent();
  live.add(child);
  const forget = () => {
    if (live.delete(child) && live.size === 0) stopWatchingParent();
  };
  child.once("exit", forget);
  child.once("error", () => {
    if (child.pid === undefined) forget();
  });
}

// ---- Spawning and reading ----------------------------------------------------

function binaryOf(options) {
  return options.binary || process.env.VESK_CAPTURE_BINARY || "vesk-capture";
}

// The recorder takes a word starting with "--" as the next option, not as a value.
function pathArgument(path) {
  const text = String(path);
  return text.startsWith("-") ? `./${text}` : text;
}

function pidArguments(pids) {
  const args = [];
  for (const pid of pids ?? []) args.push("--exclude-pid", String(pid));
  return args;
}

function membersOf(event) {
  const { event: _kind, ...members } = event;
  return members;
}

// Spawns the recorder and calls onEvent for each JSON line and onEnd once with
// what ended it: {spawnError} or {code, signal}.
function run(args, options, stdin, onEvent, onEnd) {
  const binary = binaryOf(options);
  // The child stays in our process group, so a terminal's Ctrl-C reaches it as
  // well, and its standard input is our pipe: when this process dies, however
  // it dies, the recorder sees the end of its input and finishes the file.
  const child = spawn(binary, args, {
    env: options.env ?? process.env,
    stdio: [stdin, "pipe", "ignore"],
  });
  track(child);
  if (child.stdin) child.stdin.on("error", () => {});  // EPIPE once it has exited
  let ended = false;
  const end = (how) => {
    if (ended) return;
    ended = true;
    onEnd(how);
  };
  child.on("error", (error) => {
    if (child.pid === undefined) {
      end({ spawnError: new VeskCaptureError("spawn", `Could not start ${binary}: ${error.message}`) });
    }
  });
  if (child.stdout) {
    const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
    lines.on("line", (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        return;  // not one of the recorder's lines
      }
      if (event && typeof event.event === "string") onEvent(event);
    });
  }
  // "close" comes after the process ended and its output was read to the end.
  child.on("close", (code, signal) => end({ code, signal }));
  return child;
}

function endedWithoutResult(how) {
  if (how.spawnError) return how.spawnError;
  const why = how.signal ? `was ended by ${how.signal}` : `exited with status ${how.code}`;
  return new VeskCaptureError("exited", `vesk-capture ${why} without a result.`);
}

function errorOf(event) {
  return new VeskCaptureError(String(event.code), String(event.message), event);
}

// A command that prints one event and exits.
function oneShot(args, wanted, options) {
  return new Promise((resolve, reject) => {
    let result = null;
    run(args, options, "ignore", (event) => {
      if (result) return;
      if (event.event === "error") result = { error: errorOf(event) };
      else if (event.event === wanted) result = { value: membersOf(event) };
    }, (how) => {
      if (result?.error) reject(result.error);
      else if (result && !how.spawnError) resolve(result.value);
      else reject(endedWithoutResult(how));
    });
  });
}

// ---- The API -------------------------------------------------------------------

/** Whether the screen may be recorded: {screen, reason?}. `request` may show the system's dialog. */
export function permission(options = {}) {
  return oneShot(["permission", ...(options.request ? ["--request"] : [])], "permission", options);
}

/** What can be filmed: {displays, windows}. */
export function list(options = {}) {
  return oneShot(["list", ...pidArguments(options.excludePids)], "list", options);
}

/** Starts a recording; see Recording. */
export function record(options = {}) {
  if (options.display !== undefined && options.window !== undefined) {
    throw new TypeError("record: give either display or window, not both");
  }
  const args = ["record"];
  // Without `out` the recorder answers with its own usage error.
  if (options.out !== undefined) args.push("--out", pathArgument(options.out));
  if (options.fps !== undefined) args.push("--fps", String(options.fps));
  if (options.display !== undefined) args.push("--display", String(options.display));
  if (options.window !== undefined) args.push("--window", String(options.window));
  args.push(...pidArguments(options.excludePids));
  return new Recording(args, options);
}

function deferred() {
  const d = {};
  d.promise = new Promise((resolve, reject) => {
    d.resolve = resolve;
    d.reject = reject;
  });
  // Promises nobody awaits must not end the process as unhandled rejections.
  d.promise.catch(() => {});
  d.settled = false;
  return d;
}

/**
 * One running recorder. Events: "ready", "started", "interrupted", then once
 * the recorder has exited "done" or "error" (emitted only when listened to),
 * and "exit" (code, signal).
 */
export class Recording extends EventEmitter {
  #child;
  #ready = deferred();
  #started = deferred();
  #done = deferred();
  #stopSent = false;
  #result = null;

  constructor(args, options) {
    super();
    this.#child = run(args, options, "pipe", (event) => this.#onEvent(event), (how) => this.#onEnd(how));
    this.pid = this.#child.pid;
    this.ready = this.#ready.promise;
    this.started = this.#started.promise;
    this.done = this.#done.promise;
  }

  /** Sends the stop request; resolves with the done summary. */
  stop() {
    if (!this.#stopSent && this.#child.stdin?.writable) {
      this.#stopSent = true;
      this.#child.stdin.end("stop\n");
    }
    return this.done;
  }

  /** Sends a signal to the recorder. SIGINT, SIGTERM and SIGHUP stop a recording once it is ready. */
  kill(signal = "SIGTERM") {
    if (this.#child.exitCode === null && this.#child.signalCode === null) this.#child.kill(signal);
  }

  #settle(d, value) {
    if (d.settled) return false;
    d.settled = true;
    d.resolve(value);
    return true;
  }

  #fail(error) {
    for (const d of [this.#ready, this.#started, this.#done]) {
      if (!d.settled) {
        d.settled = true;
        d.reject(error);
      }
    }
    if (this.listenerCount("error") > 0) this.emit("error", error);
  }

  #onEvent(event) {
    const members = membersOf(event);
    switch (event.event) {
      case "ready":
        if (this.#settle(this.#ready, members)) this.emit("ready", members);
        break;
      case "started":
        if (this.#settle(this.#started, members)) this.emit("started", members);
        break;
      case "interrupted":
        this.emit("interrupted", members);
        break;
      case "done":
        if (!this.#result) this.#result = { summary: members };
        break;
      case "error":
        if (!this.#result) this.#result = { error: errorOf(event) };
        break;
    }
  }

  // The result is told once the recorder has exited, which it does right after
  // its last line: nothing is left running when `done` settles.
  #onEnd(how) {
    if (this.#result?.summary && !how.spawnError) {
      if (this.#settle(this.#done, this.#result.summary)) this.emit("done", this.#result.summary);
    } else {
      this.#fail(this.#result?.error ?? endedWithoutResult(how));
    }
    if (!how.spawnError) this.emit("exit", how.code, how.signal);
  }
}

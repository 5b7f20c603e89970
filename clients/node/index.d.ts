import { EventEmitter } from "node:events";

/** Where the recorder is and what it sees. */
export interface CommonOptions {
  /** The recorder to run; default: env VESK_CAPTURE_BINARY, else `vesk-capture` on PATH. */
  binary?: string;
  /** The recorder's whole environment (e.g. DISPLAY); default: this process's. */
  env?: Record<string, string | undefined>;
}

export interface PermissionOptions extends CommonOptions {
  /** Ask for access (may show the system's dialog) rather than only check it. */
  request?: boolean;
}

export interface ListOptions extends CommonOptions {
  /** Processes whose windows are left out. */
  excludePids?: number[];
}

export interface RecordOptions extends CommonOptions {
  /** Folder for recording.mp4 and events.json; created with its parents. */
  out: string;
  /** 10 to 120, default 60. */
  fps?: number;
  /** A display id from list(); default the main display. Not with `window`. */
  display?: number | string;
  /** A window id from list(). Not with `display`. */
  window?: number | string;
  /** In a display recording, the windows of these processes are hidden. */
  excludePids?: number[];
}

export interface PermissionResult {
  screen: boolean;
  reason?: string;
}

export interface Display {
  id: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
  main: boolean;
}

export interface Window {
  id: number;
  title: string;
  app: string;
  bundleId: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ListResult {
  displays: Display[];
  windows: Window[];
}

/** The "ready" event has no members. */
export type ReadyInfo = Record<string, never>;

export interface StartedInfo {
  width: number;
  height: number;
  fps: number;
}

export interface InterruptedInfo {
  message: string;
}

export interface DoneSummary {
  dir: string;
  durationMs: number;
  frames: number;
  sourceFrames: number;
  droppedFrames: number;
  clicks: number;
}

/**
 * `code` is the recorder's error code ("usage", "permission", "not-found", "start",
 * "write", "no-frames", "nothing-to-recover"), or "spawn" (the binary could not be
 * started) or "exited" (it ended without a result). `event` is the error line, if any.
 */
export class VeskCaptureError extends Error {
  constructor(code: string, message: string, event?: Record<string, unknown> | null);
  code: string;
  event: Record<string, unknown> | null;
}

/** Made by record(). */
export class Recording extends EventEmitter {
  private constructor();
  /** The recorder's process id; undefined when it could not be started. */
  readonly pid: number | undefined;
  /** Resolves when the capture runs; rejects with VeskCaptureError. */
  readonly ready: Promise<ReadyInfo>;
  /** Resolves when the first picture arrived; rejects with VeskCaptureError. */
  readonly started: Promise<StartedInfo>;
  /** Resolves with the summary once the files are saved and the recorder has exited; rejects with VeskCaptureError. */
  readonly done: Promise<DoneSummary>;
  /** Sends the stop request; returns `done`. */
  stop(): Promise<DoneSummary>;
  /** Sends a signal to the recorder (default SIGTERM). */
  kill(signal?: NodeJS.Signals | number): void;

  on(event: "ready", listener: (info: ReadyInfo) => void): this;
  on(event: "started", listener: (info: StartedInfo) => void): this;
  on(event: "interrupted", listener: (info: InterruptedInfo) => void): this;
  on(event: "done", listener: (summary: DoneSummary) => void): this;
  on(event: "error", listener: (error: VeskCaptureError) => void): this;
  on(event: "exit", listener: (code: number | null, signal: NodeJS.Signals | null) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;

  once(event: "ready", listener: (info: ReadyInfo) => void): this;
  once(event: "started", listener: (info: StartedInfo) => void): this;
  once(event: "interrupted", listener: (info: InterruptedInfo) => void): this;
  once(event: "done", listener: (summary: DoneSummary) => void): this;
  once(event: "error", listener: (error: VeskCaptureError) => void): this;
  once(event: "exit", listener: (code: number | null, signal: NodeJS.Signals | null) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

export function permission(options?: PermissionOptions): Promise<PermissionResult>;
export function list(options?: ListOptions): Promise<ListResult>;
export function record(options: RecordOptions): Recording;

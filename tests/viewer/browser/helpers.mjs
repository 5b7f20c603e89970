// What the browser tests of the viewer share: Debian's Chromium through
// Playwright, scripts/view as a child process, and ways to read the page: its
// state, the overlay canvas's pixels and the video's picture.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.VESK_CHROMIUM || "/usr/bin/chromium";
const PATIENCE = 20_000;

export async function launchBrowser() {
  // Tests run as root in CI, where Chromium refuses to start with its sandbox.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
}

// scripts/view DIR: resolves to the address it prints, and a way to stop it.
export async function startView(root, dir) {
  const child = spawn(`${root}/scripts/view`, [dir], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => { err += d; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`scripts/view printed no address: ${err}`)),
      PATIENCE);
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolve(out.split("\n")[0]);
      }
    });
    child.on("exit", (code) => reject(new Error(`scripts/view ended (${code}): ${err}`)));
  });
  return {
    url,
    child,
    async stop() {
      if (child.exitCode !== null) return child.exitCode;
      child.kill("SIGINT");
      const [code] = await once(child, "exit");
      return code;
    },
  };
}

export const state = (page) => page.evaluate(() => window.viewerState);

// Waits until the page has finished opening a recording, one way or another.
export async function settled(page) {
  await page.waitForFunction(
    () => window.viewerState && !["empty", "loading"].includes(window.viewerState.status),
    null, { timeout: PATIENCE });
  return state(page);
}

// Waits until the page stands on a frame and the browser presents that frame.
export async function onFrame(page, frame) {
  await page.waitForFunction((n) => {
    const s = window.viewerState;
    return s.frame === n && !s.playing && !s.seeking && s.presentedFrame === n;
  }, frame, { timeout: PATIENCE });
  return state(page);
}

// Goes to a frame the way a person would: types it into the frame box.
export async function goToFrame(page, frame) {
  await page.fill("#frame", String(frame));
  await page.press("#frame", "Enter");
  await page.evaluate(() => document.activeElement.blur());
  return onFrame(page, frame);
}

// Where the picture lies on the overlay canvas, worked out here from the
// element's box and the video's size (object-fit: contain), in CSS pixels.
export async function pictureRect(page) {
  const box = await page.evaluate(() => {
    const canvas = document.getElementById("overlay");
    const video = document.getElementById("video");
    return { width: canvas.clientWidth, height: canvas.clientHeight,
      videoWidth: video.videoWidth, videoHeight: video.videoHeight };
  });
  const scale = Math.min(box.width / box.videoWidth, box.height / box.videoHeight);
  return { x: (box.width - box.videoWidth * scale) / 2, y: (box.height - box.videoHeight * scale) / 2,
    scale };
}

// The pixels of the overlay canvas near a point (CSS pixels) that have the
// given colour, opaque: how many, and their centre in CSS pixels.
export function colourAround(page, at, rgb, reach = 40) {
  return page.evaluate(({ at, rgb, reach }) => {
    const canvas = document.getElementById("overlay");
    const ratio = canvas.width / canvas.clientWidth;
    const x0 = Math.max(0, Math.floor((at.x - reach) * ratio));
    const y0 = Math.max(0, Math.floor((at.y - reach) * ratio));
    const w = Math.min(canvas.width - x0, Math.ceil(2 * reach * ratio));
    const h = Math.min(canvas.height - y0, Math.ceil(2 * reach * ratio));
    const data = canvas.getContext("2d").getImageData(x0, y0, w, h).data;
    let count = 0;
    let sx = 0;
    let sy = 0;
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const i = (y * w + x) * 4;
        if (data[i + 3] < 240) continue;
        if (Math.abs(data[i] - rgb[0]) > 8 || Math.abs(data[i + 1] - rgb[1]) > 8 ||
            Math.abs(data[i + 2] - rgb[2]) > 8) continue;
        count += 1;
        // The centre of the device pixel, in CSS pixels.
        sx += (x0 + x + 0.5) / ratio;
        sy += (y0 + y + 0.5) / ratio;
      }
    }
    return count ? { count, x: sx / count, y: sy / count } : { count: 0 };
  }, { at, rgb, reach });
}

// The video's own picture (not the overlay) at the given video pixels.
export function pictureAt(page, points) {
  return page.evaluate((points) => {
    const video = document.getElementById("video");
    const canvas = document.createElement("canvas");
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(video, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    return points.map(([x, y]) => {
      const i = (y * canvas.width + x) * 4;
      return [data[i], data[i + 1], data[i + 2]];
    });
  }, points);
}

export const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);

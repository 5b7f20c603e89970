// The viewer in Debian's Chromium on a real recording (made by
// tests/e2e/test_viewer.py, which passes its paths in VESK_VIEWER_TEST_CONFIG):
// the overlay against the log, the timeline, frame stepping against the
// decoded video, and the messages for broken folders.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import {
  colourAround, distance, goToFrame, launchBrowser, onFrame, pictureAt, pictureRect, settled,
  startView, state,
} from "./helpers.mjs";

const config = JSON.parse(readFileSync(process.env.VESK_VIEWER_TEST_CONFIG, "utf8"));
const log = JSON.parse(readFileSync(path.join(config.recording, "events.json"), "utf8"));
const fps = log.video.fps;
const dsf = log.viewport.deviceScaleFactor;
const frames = Math.round((log.video.durationMs * fps) / 1000);
const pageUrl = pathToFileURL(path.join(config.root, "viewer", "index.html")).href;

// Colours the overlay draws with: the pointer, and the ripple of each button.
const POINTER = [255, 31, 168];
const BUTTON = { left: [47, 155, 255], right: [255, 165, 31] };
const TYPING = [60, 200, 120];

const firstFrameFrom = (ms) => Math.max(0, Math.ceil((ms * fps) / 1000 - 1e-6));
const timeOf = (frame) => (frame * 1000) / fps;
const onPicture = (rect, p) => ({ x: rect.x + p.x * dsf * rect.scale, y: rect.y + p.y * dsf * rect.scale });
const clicks = log.actions.filter((a) => a.type === "click");

let browser;
let view;
let page;

before(async () => {
  browser = await launchBrowser();
  view = await startView(config.root, config.recording);
  page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
});

after(async () => {
  await browser?.close();
  await view?.stop();
});

describe("a recording opened through scripts/view", () => {
  test("opens, and the panel tells what the log says", async () => {
    assert.match(view.url, /^http:\/\/127\.0\.0\.1:\d+\/\?dir=/);
    await page.goto(view.url);
    const s = await settled(page);
    assert.equal(s.status, "ready", JSON.stringify(s.messages));
    assert.deepEqual(s.messages, []);
    assert.equal(s.frames, frames);
    assert.equal(s.fps, fps);
    const row = (key) => page.textContent(`#info [data-key="${key}"] dd`);
    const c = log.capture;
    assert.equal(await row("source"), path.basename(config.recording));
    assert.equal(await row("size"), `${log.video.width} × ${log.video.height} pixels`);
    assert.equal(await row("fps"), `${fps} fps`);
    assert.match(await row("frames"), new RegExp(`^${frames} \\(`));
    assert.equal(await row("sourceFrames"), String(c.sourceFrames));
    assert.equal(await row("droppedFrames"), String(c.droppedFrames));
    assert.equal(await row("avgSourceFps"), `${c.avgSourceFps} fps`);
    assert.equal(await row("capture"), `display “${c.name}” (id ${c.displayId})`);
    assert.ok((await row("recordedAt")).startsWith(c.recordedAt));
  });

  test("the pointer is drawn where the track says, at every rest", async () => {
    const rect = await pictureRect(page);
    const rests = [];
    for (let i = 0; i + 1 < log.pointer.length; i += 1) {
      const [a, b] = [log.pointer[i], log.pointer[i + 1]];
      const frame = firstFrameFrom(a.t + 60);
      if (timeOf(frame) < b.t - 60) rests.push({ frame, at: a });
    }
    assert.ok(rests.length >= 3, `too few rests in the track: ${JSON.stringify(log.pointer)}`);
    for (const { frame, at } of rests) {
      const s = await goToFrame(page, frame);
      const expected = onPicture(rect, at);
      assert.ok(s.pointer && distance(s.pointer, expected) <= 1,
        `frame ${frame}: pointer drawn at ${JSON.stringify(s.pointer)}, the track says ${JSON.stringify(expected)}`);
      // The canvas itself: the pointer's colour, centred there.
      const drawn = await colourAround(page, expected, POINTER, 20);
      assert.ok(drawn.count > 40, `frame ${frame}: no pointer on the canvas near ${JSON.stringify(expected)}`);
      assert.ok(distance(drawn, expected) <= 1,
        `frame ${frame}: the pointer's pixels centre on ${JSON.stringify(drawn)}, not ${JSON.stringify(expected)}`);
    }
  });

  test("a ripple is centred on each click while the button is down", async () => {
    const rect = await pictureRect(page);
    assert.equal(clicks.length, 2);
    for (const click of clicks) {
      const frame = firstFrameFrom((click.tDown + click.tUp) / 2);
      assert.ok(timeOf(frame) <= click.tUp, "the click is shorter than a frame");
      const s = await goToFrame(page, frame);
      const expected = onPicture(rect, click.point);
      const ripple = s.ripples.find((r) => r.id === click.id);
      assert.ok(ripple && ripple.down && ripple.button === click.button,
        `frame ${frame}: no pressed ${click.button} ripple for click ${click.id}: ${JSON.stringify(s.ripples)}`);
      assert.ok(distance(ripple, expected) <= 1, `ripple at ${JSON.stringify(ripple)}, click at ${JSON.stringify(expected)}`);
      const ring = await colourAround(page, expected, BUTTON[click.button], 40);
      assert.ok(ring.count > 60, `frame ${frame}: no ${click.button} ring on the canvas`);
      assert.ok(distance(ring, expected) <= 1,
        `the ${click.button} ring's pixels centre on ${JSON.stringify(ring)}, not ${JSON.stringify(expected)}`);
      const other = click.button === "left" ? "right" : "left";
      assert.equal((await colourAround(page, expected, BUTTON[other], 40)).count, 0,
        `a ${other} ring is drawn for a ${click.button} click`);
    }
    // Between the clicks, after the first one's ripple has faded: none.
    const gap = firstFrameFrom(clicks[0].tUp + 600);
    assert.ok(timeOf(gap) < clicks[1].tDown);
    const s = await goToFrame(page, gap);
    assert.deepEqual(s.ripples, []);
    const rect2 = await pictureRect(page);
    assert.equal((await colourAround(page, onPicture(rect2, clicks[0].point), BUTTON.left, 40)).count, 0);
  });

  test("badges show while typing and scrolling last", async () => {
    const typing = log.actions.find((a) => a.type === "type");
    const middle = firstFrameFrom((typing.tStart + typing.tEnd) / 2);
    let s = await goToFrame(page, middle);
    const badge = s.badges.find((b) => b.type === "type");
    assert.ok(badge, JSON.stringify(s.badges));
    assert.equal(badge.keys, typing.keys.length);
    assert.equal(badge.typed, typing.keys.filter((k) => k.t <= timeOf(middle)).length);
    const rect = await pictureRect(page);
    assert.ok((await colourAround(page, { x: rect.x + 22, y: rect.y + 22 }, TYPING, 12)).count > 20,
      "no typing badge on the canvas");
    const scroll = log.actions.find((a) => a.type === "scroll");
    s = await goToFrame(page, firstFrameFrom(scroll.tStart));
    assert.deepEqual(s.badges.map((b) => b.type), ["scroll"]);
    s = await goToFrame(page, 0);
    assert.deepEqual(s.badges, []);
  });

  test("the timeline has one mark per action, with its details, and seeks to it", async () => {
    const marks = await page.$$eval(".mark", (all) => all.map((m) => ({
      id: Number(m.dataset.id), type: m.dataset.type, lane: m.parentElement.className,
      left: m.getBoundingClientRect().left })));
    assert.deepEqual(marks.map((m) => [m.id, m.type]).sort((a, b) => a[0] - b[0]),
      log.actions.map((a) => [a.id, a.type]));
    const bar = await page.$eval(".bar", (b) => {
      const r = b.getBoundingClientRect();
      return { left: r.left + b.clientLeft, width: b.clientWidth };
    });
    for (const action of log.actions) {
      const mark = marks.find((m) => m.id === action.id);
      assert.equal(mark.lane, `lane lane-${action.type}`);
      const expectedLeft = bar.left + (action.tStart / log.video.durationMs) * bar.width;
      assert.ok(Math.abs(mark.left - expectedLeft) <= 1, `mark ${action.id} at ${mark.left}, not ${expectedLeft}`);

      const selector = `.mark[data-id="${action.id}"]`;
      await page.hover(selector);
      const tip = await page.textContent(".tooltip:not([hidden])");
      if (action.type === "click") {
        assert.ok(tip.includes(`Click #${action.id} · ${action.button} button`), tip);
        assert.ok(tip.includes(`at ${action.point.x}, ${action.point.y} points`), tip);
      } else if (action.type === "type") {
        assert.ok(tip.includes(`Typing #${action.id} · ${action.keys.length} keys`), tip);
      } else {
        assert.ok(tip.includes(`Scrolling #${action.id}`), tip);
      }
      await page.click(selector);
      await onFrame(page, firstFrameFrom(action.tStart));
    }
  });

  test("frame stepping moves exactly one frame, in the picture too", async () => {
    const { frame: n, width, height } = config.step;
    const raw = readFileSync(config.step.raw);
    const size = width * height * 3;
    const decoded = [n - 1, n, n + 1].map((f, i) => ({ frame: f, data: raw.subarray(i * size, (i + 1) * size) }));
    // Pixels where the three frames differ most from each other.
    const channel = (d, p) => Math.abs(d[0].data[p] - d[1].data[p]);
    const spots = [];
    for (let y = 0; y < height; y += 2) {
      for (let x = 0; x < width; x += 2) {
        const p = (y * width + x) * 3;
        let score = Infinity;
        for (const [a, b] of [[0, 1], [1, 2], [0, 2]]) {
          score = Math.min(score, channel([decoded[a], decoded[b]], p) +
            channel([decoded[a], decoded[b]], p + 1) + channel([decoded[a], decoded[b]], p + 2));
        }
        spots.push({ x, y, score });
      }
    }
    spots.sort((a, b) => b.score - a.score);
    const chosen = spots.slice(0, 200);
    assert.ok(chosen[chosen.length - 1].score > 60, "the frames to step through hardly differ");
    const points = chosen.map((s) => [s.x, s.y]);
    const nearest = async () => {
      const seen = await pictureAt(page, points);
      const errors = decoded.map(({ frame, data }) => {
        let sum = 0;
        points.forEach(([x, y], i) => {
          const p = (y * width + x) * 3;
          for (let c = 0; c < 3; c += 1) sum += Math.abs(seen[i][c] - data[p + c]);
        });
        return { frame, error: sum / (points.length * 3) };
      }).sort((a, b) => a.error - b.error);
      return errors;
    };
    const expectPicture = async (frame) => {
      const errors = await nearest();
      assert.equal(errors[0].frame, frame, `the picture is not frame ${frame}: ${JSON.stringify(errors)}`);
      assert.ok(errors[0].error < 12 && errors[1].error > 2 * errors[0].error, JSON.stringify(errors));
    };

    let s = await goToFrame(page, n);
    assert.equal(s.timeMs, timeOf(n));
    await expectPicture(n);
    await page.keyboard.press(".");
    s = await onFrame(page, n + 1);
    assert.equal(s.timeMs, timeOf(n + 1));
    await expectPicture(n + 1);
    await page.keyboard.press(",");
    await onFrame(page, n);
    await page.keyboard.press(",");
    s = await onFrame(page, n - 1);
    assert.equal(s.timeMs, timeOf(n - 1));
    await expectPicture(n - 1);
    // At either end a step goes no further.
    await goToFrame(page, frames - 1);
    await page.keyboard.press(".");
    await onFrame(page, frames - 1);
    await goToFrame(page, 0);
    await page.keyboard.press(",");
    await onFrame(page, 0);
  });

  test("space plays, and pauses on a whole frame", async () => {
    await goToFrame(page, 0);
    await page.keyboard.press(" ");
    await page.waitForFunction(() => window.viewerState.playing && window.viewerState.presentedFrame >= 5,
      null, { timeout: 20_000 });
    await page.keyboard.press(" ");
    await page.waitForFunction(() => !window.viewerState.playing && !window.viewerState.seeking &&
      window.viewerState.presentedFrame === window.viewerState.frame, null, { timeout: 20_000 });
    const s = await state(page);
    assert.ok(s.frame >= 5, JSON.stringify(s));
    assert.equal(s.timeMs, timeOf(s.frame));
  });

  test("a screenshot at a click is kept", async () => {
    const click = clicks[0];
    await goToFrame(page, firstFrameFrom((click.tDown + click.tUp) / 2));
    await page.hover(`.mark[data-id="${click.id}"]`);
    const file = path.join(config.artifacts, "viewer-at-click.png");
    await page.screenshot({ path: file, fullPage: true });
    assert.ok(readFileSync(file).length > 10_000);
  });
});

describe("opening from file://", () => {
  test("the folder picked in the dialog opens, on a screen of two pixels per CSS pixel", async () => {
    const local = await browser.newPage({ viewport: { width: 1280, height: 860 }, deviceScaleFactor: 2 });
    await local.goto(pageUrl);
    assert.equal((await state(local)).status, "empty");
    assert.ok(await local.isVisible("#placeholder"));
    await local.setInputFiles("#open-folder", config.recording);
    const s = await settled(local);
    assert.equal(s.status, "ready", JSON.stringify(s.messages));
    assert.equal(s.frames, frames);
    const click = clicks[1];
    const frame = firstFrameFrom((click.tDown + click.tUp) / 2);
    await goToFrame(local, frame);
    // The overlay follows the displayed size: at two sizes of the window, the
    // pointer and the ring are drawn on the click in the canvas's own pixels.
    const sizes = [];
    for (const width of [1280, 700]) {
      await local.setViewportSize({ width, height: 860 });
      await local.waitForFunction((w) => window.viewerState.overlay.width ===
        document.getElementById("video").clientWidth && window.viewerState.overlay.width < w, width);
      sizes.push((await state(local)).overlay.width);
      const rect = await pictureRect(local);
      const expected = onPicture(rect, click.point);
      const at = await state(local);
      assert.ok(distance(at.pointer, expected) <= 1, `${JSON.stringify(at.pointer)} vs ${JSON.stringify(expected)}`);
      const pointer = await colourAround(local, expected, POINTER, 20);
      assert.ok(pointer.count > 100 && distance(pointer, expected) <= 1, JSON.stringify(pointer));
      const ring = await colourAround(local, expected, BUTTON[click.button], 40);
      assert.ok(ring.count > 200 && distance(ring, expected) <= 1, JSON.stringify(ring));
    }
    assert.ok(sizes[1] < sizes[0] - 50, `the overlay did not follow the window: ${sizes}`);
    assert.equal(await local.evaluate(() => document.getElementById("overlay").width /
      document.getElementById("overlay").clientWidth), 2);
    await local.close();
  });

  test("the two files dropped on the page open", async () => {
    const local = await browser.newPage({ viewport: { width: 1280, height: 860 } });
    await local.goto(pageUrl);
    const files = ["events.json", "recording.mp4"].map((name) => ({
      name, base64: readFileSync(path.join(config.recording, name)).toString("base64") }));
    await local.evaluate((files) => {
      const transfer = new DataTransfer();
      for (const { name, base64 } of files) {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], name));
      }
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, files);
    const s = await settled(local);
    assert.equal(s.status, "ready", JSON.stringify(s.messages));
    assert.equal(s.frames, frames);
    await local.close();
  });
});

describe("folders that cannot be shown as they are say so", () => {
  const files = (dir) => ["events.json", "recording.mp4"]
    .map((name) => path.join(dir, name))
    .filter((file) => { try { readFileSync(file); return true; } catch { return false; } });
  const cases = [
    { name: "missing-video", status: "error", byFiles: [["error", "No recording.mp4 among the files opened"]],
      served: [["error", "recording.mp4 is missing from http://127.0.0.1:"]] },
    { name: "broken-log", status: "error", byFiles: [["error", "events.json is not valid JSON ("]],
      served: [["error", "events.json is not valid JSON ("]] },
    { name: "mismatched", status: "ready", byFiles: null, served: null,
      both: [["warning", "The video is 800 × 600 pixels, but events.json says 1280 × 720"],
        ["warning", `The video lasts ${(frames / fps).toFixed(3)} s, but events.json says ` +
          `${((log.video.durationMs + 2000) / 1000).toFixed(3)} s`]] },
  ];
  for (const c of cases) {
    for (const way of ["byFiles", "served"]) {
      test(`${c.name}, opened ${way === "served" ? "through scripts/view" : "from file:// with the dialog"}`, async () => {
        const local = await browser.newPage({ viewport: { width: 1280, height: 860 } });
        let server;
        try {
          if (way === "served") {
            server = await startView(config.root, config.cases[c.name]);
            await local.goto(server.url);
          } else {
            await local.goto(pageUrl);
            await local.setInputFiles("#open-files", files(config.cases[c.name]));
          }
          const s = await settled(local);
          assert.equal(s.status, c.status, JSON.stringify(s.messages));
          const expected = c[way] || c.both;
          assert.equal(s.messages.length, expected.length, JSON.stringify(s.messages));
          for (const [level, text] of expected) {
            assert.ok(s.messages.some((m) => m.level === level && m.text.includes(text)),
              `no ${level} saying "${text}": ${JSON.stringify(s.messages)}`);
          }
          // Never a blank page: the messages are on screen, and the video or a
          // placeholder saying why there is none.
          assert.ok(await local.isVisible("#messages .message"));
          assert.ok(await local.isVisible("#video") || await local.isVisible("#placeholder"));
          if (c.name === "missing-video") {
            assert.ok((await local.textContent("#placeholder")).includes("no video"));
            // The log is still read: the panel and the timeline are there.
            assert.equal(await local.textContent('#info [data-key="size"] dd'), "800 × 600 pixels");
            assert.equal(await local.locator(".mark").count(), log.actions.length);
          }
          if (c.name === "broken-log") {
            // The video still plays, with the browser's own controls.
            assert.equal(await local.$eval("#video", (v) => v.controls && v.readyState >= 1), true);
          }
        } finally {
          await local.close();
          await server?.stop();
        }
      });
    }
  }
});

"""The recording viewer in a real browser: a recording made here with known
input (moves, a left and a right click, typing, scrolling) on a private Xvfb,
then opened in Debian's Chromium, driven by Playwright from node
(tests/viewer/browser), through scripts/view and from file://."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from recording import Recording
from xenv import BUILD_DIR, XServer, fixture, temp_dir
from schemas import read_event_log

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BROWSER_TESTS = os.path.join(ROOT, "tests", "viewer")
SIZE = (800, 600)
FPS = 30
# Where the input goes, in screen pixels (the display is filmed whole, so
# these are also the log's points).
LEFT_CLICK = (300, 200)
RIGHT_CLICK = (500, 350)
TYPED = "hello"


def make_recording(test, out_dir):
    """Films an 800 × 600 Xvfb with a moving scene in one corner while xdotool
    moves, clicks, types and scrolls, with rests in between."""
    with XServer(*SIZE) as x:
        # Changing content, so that neighbouring frames can be told apart.
        scene = subprocess.Popen([fixture("demo_scene"), "--x", "400", "--y", "300",
                                  "--width", "400", "--height", "300", "--fps", "60"],
                                 env=x.env(), stdout=subprocess.DEVNULL)
        test.addCleanup(lambda: (scene.kill(), scene.wait()))
        x.run("xdotool", "mousemove", "100", "100")
        recording = Recording(test, x, out_dir, "--fps", str(FPS))
        recording.wait_for("started")
        recording.wait_for("ready")
        time.sleep(0.5)
        for step in (("mousemove", *map(str, LEFT_CLICK)), ("mousedown", "1"), ("mouseup", "1"),
                     ("mousemove", *map(str, RIGHT_CLICK)), ("mousedown", "3"), ("mouseup", "3"),
                     ("type", "--delay", "80", TYPED),
                     ("click", "--repeat", "3", "--delay", "120", "5")):
            x.run("xdotool", *step)
            time.sleep(0.3 if step[0] == "mousedown" else 0.5)
        recording.stop()
        events, status = recording.finish()
        test.assertEqual(status, 0, events)


def decode_frames(video, first, count, path):
    """Frames first .. first+count-1 as raw RGB, one after the other, in path."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-vf",
                    f"select='between(n\\,{first}\\,{first + count - 1})'", "-fps_mode", "passthrough",
                    "-pix_fmt", "rgb24", "-f", "rawvideo", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def differs(a, b):
    """Whether two raw frames differ in more than a few pixels."""
    return sum(1 for i in range(0, len(a), 97) if abs(a[i] - b[i]) > 24) > 20


class ViewerInChromiumTest(unittest.TestCase):
    def test_viewer_in_chromium(self):
        self.assertTrue(
            os.path.isdir(os.path.join(BROWSER_TESTS, "node_modules", "playwright-core")),
            "tests/viewer/node_modules is missing: run scripts/install-deps")
        work = temp_dir(self)
        recording = os.path.join(work, "recording")
        make_recording(self, recording)
        log = read_event_log(recording)

        # The input arrived as intended; the checks in the browser build on it.
        clicks = [a for a in log["actions"] if a["type"] == "click"]
        self.assertEqual([(c["button"], c["point"]["x"], c["point"]["y"]) for c in clicks],
                         [("left", *LEFT_CLICK), ("right", *RIGHT_CLICK)], log["actions"])
        typing = [a for a in log["actions"] if a["type"] == "type"]
        self.assertEqual([len(a["keys"]) for a in typing], [len(TYPED)], log["actions"])
        self.assertTrue(any(a["type"] == "scroll" for a in log["actions"]), log["actions"])

        # Three folders that must each give a clear message.
        cases = {name: os.path.join(work, name)
                 for name in ("missing-video", "broken-log", "mismatched")}
        for path in cases.values():
            os.makedirs(path)
        shutil.copy(os.path.join(recording, "events.json"), cases["missing-video"])
        with open(os.path.join(recording, "events.json")) as f:
            text = f.read()
        write(os.path.join(cases["broken-log"], "events.json"), text[: len(text) // 2])
        shutil.copy(os.path.join(recording, "recording.mp4"), cases["broken-log"])
        # A log of another recording: its own size and length, consistent in itself.
        other = dict(log, video=dict(log["video"], width=1280, height=720,
                                     durationMs=log["video"]["durationMs"] + 2000),
                     viewport={"width": 1280, "height": 720, "deviceScaleFactor": 1})
        write(os.path.join(cases["mismatched"], "events.json"), json.dumps(other))
        shutil.copy(os.path.join(recording, "recording.mp4"), cases["mismatched"])

        # Three neighbouring frames that differ, to tell a step of one frame
        # from none or two by the pictures themselves.
        video = os.path.join(recording, "recording.mp4")
        frames = round(log["video"]["durationMs"] * FPS / 1000)
        raw = os.path.join(work, "step-frames.rgb")
        for middle in range(frames // 2, frames - 2):
            data = decode_frames(video, middle - 1, 3, raw)
            size = SIZE[0] * SIZE[1] * 3
            self.assertEqual(len(data), 3 * size)
            trio = [data[i * size:(i + 1) * size] for i in range(3)]
            if differs(trio[0], trio[1]) and differs(trio[1], trio[2]) and differs(trio[0], trio[2]):
                break
        else:
            self.fail("no three neighbouring frames of the recording differ")

        artifacts = os.path.join(BUILD_DIR, "viewer-artifacts")
        os.makedirs(artifacts, exist_ok=True)
        config = {
            "root": ROOT,
            "recording": recording,
            "cases": cases,
            "step": {"frame": middle, "raw": raw, "width": SIZE[0], "height": SIZE[1]},
            "artifacts": artifacts,
        }
        config_path = os.path.join(work, "config.json")
        write(config_path, json.dumps(config))
        proc = subprocess.run(
            ["node", "--test", "--test-reporter=spec",
             os.path.join(BROWSER_TESTS, "browser", "viewer_in_chromium.test.mjs")],
            env=dict(os.environ, VESK_VIEWER_TEST_CONFIG=config_path), cwd=BROWSER_TESTS,
            capture_output=True, text=True, timeout=300)
        sys.stderr.write(proc.stdout + proc.stderr)
        self.assertEqual(proc.returncode, 0, "the browser tests failed; their output is above")


if __name__ == "__main__":
    unittest.main()

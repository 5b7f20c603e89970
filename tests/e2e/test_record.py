"""record end to end: the real binary on a private Xvfb with real X clients
and xdotool input, read line by line as a controlling program reads it; the
video checked with ffprobe and ffmpeg, the event log read back."""

import json
import os
import signal
import subprocess
import time
import unittest

from recording import Recording, close_to, frame_pixel, probe
from xenv import LineReader, XServer, fixture, run_vesk, temp_dir
from schemas import check_event_log

FPS = 30


def start_window(test, x, *args):
    proc = subprocess.Popen([fixture("fixture_window"), *args], env=x.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
    return proc, LineReader(proc).next(timeout=30)


def check_video(test, out_dir, done, width, height):
    """The file is constant-rate H.264 High, a regular MP4 whose header counts its frames,
    and agrees with the summary."""
    video = probe(os.path.join(out_dir, "recording.mp4"))
    test.assertEqual(video["codec_name"], "h264")
    test.assertEqual(video["profile"], "High")
    test.assertEqual(video["pix_fmt"], "yuv420p")
    test.assertEqual((video["width"], video["height"]), (width, height))
    test.assertEqual(video["r_frame_rate"], f"{FPS}/1")
    test.assertEqual(video["avg_frame_rate"], f"{FPS}/1")
    test.assertEqual(int(video["nb_read_frames"]), done["frames"])
    test.assertEqual(int(video["nb_frames"]), done["frames"])
    test.assertAlmostEqual(float(video["duration"]) * 1000, done["durationMs"], delta=1000 / FPS)
    return video


def read_log(out_dir):
    with open(os.path.join(out_dir, "events.json"), "rb") as f:
        text = f.read()
    assert not text.endswith(b"\n")
    return check_event_log(json.loads(text))


class StopRequestTest(unittest.TestCase):
    """Every way of asking ends the recording with "ready", then "done"."""

    def test_stop_written_right_after_launch(self):
        with XServer(640, 480) as x:
            out = os.path.join(temp_dir(self), "rec")
            rec = Recording(self, x, out, "--fps", str(FPS))
            rec.stop()  # waits in the stream until the capture runs
            events, status = rec.finish()
            self.assertEqual(status, 0)
            names = [n for n in rec.names() if n != "started"]
            self.assertEqual(names, ["ready", "done"])
            self.assertEqual(rec.names().count("started"), 1)
            done = events[-1]
            self.assertGreaterEqual(done["frames"], 1)
            self.assertEqual(done["dir"], out)
            self.assertEqual(sorted(done), ["clicks", "dir", "droppedFrames", "durationMs",
                                            "event", "frames", "sourceFrames"])
            check_video(self, out, done, 640, 480)

    def test_end_of_input(self):
        with XServer(640, 480) as x:
            out = os.path.join(temp_dir(self), "rec")
            rec = Recording(self, x, out, "--fps", str(FPS), stdin=subprocess.DEVNULL)
            events, status = rec.finish()
            self.assertEqual(status, 0)
            self.assertEqual([n for n in rec.names() if n != "started"], ["ready", "done"])

    def test_signals_after_ready(self):
        for sig, count in ((signal.SIGINT, 1), (signal.SIGINT, 3), (signal.SIGTERM, 2)):
            with self.subTest(signal=sig, count=count), XServer(640, 480) as x:
                out = os.path.join(temp_dir(self), "rec")
                rec = Recording(self, x, out, "--fps", str(FPS))
                rec.wait_for("ready")
                rec.wait_for("started")
                time.sleep(0.5)
                for _ in range(count):  # later ones land while finishing
                    rec.proc.send_signal(sig)
                    time.sleep(0.02)
                events, status = rec.finish()
                self.assertEqual(status, 0)
                self.assertEqual(rec.names()[-1], "done")
                self.assertEqual(rec.names().count("done"), 1)
                self.assertGreaterEqual(events[-1]["frames"], FPS // 2)


class ActivityTest(unittest.TestCase):
    """What xdotool does shows up in events.json on the video's clock."""

    def xdotool(self, x, *args):
        before = time.monotonic()
        x.run("xdotool", *args)
        after = time.monotonic()
        return before, after

    def click(self, x, button):
        """A press held long enough for polling to see it (a tick is 4 ms)."""
        down = self.xdotool(x, "mousedown", button)
        time.sleep(0.1)
        self.xdotool(x, "mouseup", button)
        return down

    def test_pointer_clicks_typing_and_scrolling(self):
        with XServer(800, 600) as x:
            start_window(self, x, "--title", "target", "--at", "0", "0", "--size", "800", "600",
                         "--color", "336699")
            out = os.path.join(temp_dir(self), "rec")
            x.run("xdotool", "mousemove", "10", "10")
            rec = Recording(self, x, out, "--fps", str(FPS))
            rec.wait_for("started")
            rec.wait_for("ready")
            time.sleep(0.3)
            self.xdotool(x, "mousemove", "100", "200")
            time.sleep(0.3)
            self.xdotool(x, "mousemove", "400", "300")
            time.sleep(0.2)
            left = self.click(x, "1")
            time.sleep(0.3)
            typing = self.xdotool(x, "type", "--delay", "40", "hello")
            time.sleep(1.8)  # longer than the typing gap
            right = self.click(x, "3")
            time.sleep(0.5)
            scroll = self.xdotool(x, "click", "--repeat", "3", "--delay", "50", "4")
            time.sleep(0.6)
            rec.stop()
            events, status = rec.finish()
            self.assertEqual(status, 0)
            done = events[-1]
            self.assertEqual(done["clicks"], 2)
            check_video(self, out, done, 800, 600)

            log = read_log(out)
            self.assertEqual(sorted(log), sorted(["version", "source", "video", "viewport",
                                                  "coordinates", "time", "capture", "pointer",
                                                  "actions", "dom"]))
            self.assertEqual(log["video"], {"file": "recording.mp4", "fps": FPS,
                                            "durationMs": done["durationMs"], "width": 800,
                                            "height": 600})
            self.assertEqual(log["viewport"], {"width": 800.0, "height": 600.0,
                                               "deviceScaleFactor": 1.0})
            capture = log["capture"]
            self.assertEqual(capture["kind"], "display")
            self.assertEqual(capture["sourceFrames"], done["sourceFrames"])
            self.assertEqual(capture["droppedFrames"], done["droppedFrames"])
            self.assertTrue(capture["os"].startswith("Linux "))
            self.assertRegex(capture["recordedAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

            positions = [(p["x"], p["y"]) for p in log["pointer"]]
            self.assertEqual(positions[0], (10.0, 10.0))
            self.assertIn((100.0, 200.0), positions)
            self.assertIn((400.0, 300.0), positions)
            times = [p["t"] for p in log["pointer"]]
            self.assertEqual(times, sorted(times))
            self.assertEqual(times[-1], done["durationMs"])

            actions = log["actions"]
            self.assertEqual([a["id"] for a in actions], list(range(1, len(actions) + 1)))
            by_type = {}
            for a in actions:
                by_type.setdefault(a["type"], []).append(a)
            clicks = by_type["click"]
            self.assertEqual([c["button"] for c in clicks], ["left", "right"])
            for c in clicks:
                self.assertEqual(c["point"], {"x": 400.0, "y": 300.0})
                self.assertAlmostEqual(c["tUp"] - c["tDown"], 100, delta=60)
            self.assertEqual(len(by_type["type"]), 1)
            self.assertEqual(len(by_type["type"][0]["keys"]), 5)
            self.assertEqual(len(by_type["scroll"]), 1)

            # On the video's clock: the left click anchors the host clock, the
            # rest must lie where xdotool put them (two poll ticks plus the call).
            offset = (left[0] + left[1]) / 2 * 1000 - clicks[0]["tStart"]

            def expect_at(action_ms, call, extra_ms=0):
                predicted = (call[0] + call[1]) / 2 * 1000 - offset
                slack = (call[1] - call[0]) * 1000 + (left[1] - left[0]) * 1000 + 8 + extra_ms
                self.assertLess(abs(action_ms - predicted), slack,
                                f"action at {action_ms} ms, expected about {predicted} ms")

            expect_at(clicks[1]["tStart"], right)
            expect_at(by_type["type"][0]["tStart"], typing, extra_ms=0)
            expect_at(by_type["scroll"][0]["tStart"], scroll)

    def test_window_capture(self):
        with XServer(800, 600) as x:
            _, window = start_window(self, x, "--title", "Notes", "--class", "notes", "Notes",
                                     "--at", "200", "150", "--size", "400", "300",
                                     "--color", "ff0000")
            x.run("xdotool", "mousemove", "300", "250")
            out = os.path.join(temp_dir(self), "rec")
            rec = Recording(self, x, out, "--fps", str(FPS), "--window", str(window))
            rec.wait_for("ready")
            time.sleep(0.5)
            rec.stop()
            events, status = rec.finish()
            self.assertEqual(status, 0)
            started = [e for e in events if e["event"] == "started"][0]
            self.assertEqual(started, {"event": "started", "width": 400, "height": 300, "fps": FPS})
            check_video(self, out, events[-1], 400, 300)
            self.assertTrue(close_to(frame_pixel(os.path.join(out, "recording.mp4"), 0.1, 200, 150),
                                     (255, 0, 0), 12))
            log = read_log(out)
            capture = log["capture"]
            self.assertEqual({k: capture[k] for k in ("kind", "app", "title", "cornerRadius")},
                             {"kind": "window", "app": "Notes", "title": "Notes",
                              "cornerRadius": 10})
            self.assertEqual(log["pointer"][0], {"t": 0.0, "x": 100.0, "y": 100.0})


class FailureTest(unittest.TestCase):
    def test_errors_before_the_capture_runs(self):
        with XServer(640, 480) as x:
            regular_file = os.path.join(temp_dir(self), "file")
            with open(regular_file, "w") as f:
                f.write("in the way")
            cases = [
                (["--fps", "30"], "usage", "record needs --out <dir>"),
                (["--out", os.path.join(temp_dir(self), "a"), "--window", "12345"], "not-found",
                 "This window is no longer on screen."),
                (["--out", regular_file], "write", "Could not prepare the recording. "),
            ]
            for args, code, message in cases:
                with self.subTest(args=args):
                    out, events, status, err = run_vesk("record", *args, env=x.env())
                    self.assertEqual(status, 1)
                    self.assertEqual(err, "")
                    self.assertEqual(len(events), 1, out)
                    self.assertEqual(events[0]["code"], code)
                    self.assertTrue(events[0]["message"].startswith(message), events[0])
                    if code == "write":
                        self.assertGreater(len(events[0]["message"]), len(message))

    def test_out_is_required_even_without_a_display(self):
        out, events, status, _ = run_vesk("record")
        self.assertEqual(out, '{"code":"usage","event":"error","message":"record needs --out <dir>"}\n')
        self.assertEqual(status, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""What every backend must do, written once and run on each display server the
tests can start (environments.py: Xvfb, headless sway, headless mutter): list
and permission agree with what the server reports, a display recording's
decoded pixels show the screen, a still screen gives repeated slots, the
server killed mid-recording leaves an interrupted recording with a whole file,
and --exclude-pid is honoured where the server lets it be and refused where not."""

import os
import subprocess
import tempfile
import time
import unittest

import environments
from recording import decoded_frames, probe, rgb_at
from xenv import LineReader, parse_lines
from schemas import read_event_log

FPS = 30
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
# The first display of every environment here: small, as mutter renders in software.
WIDTH, HEIGHT = 640, 360
# A window placed where "windows" allows, and points well inside its content
# (below a title bar, where the server draws one).
WINDOW_AT, WINDOW_SIZE = (100, 100), (300, 200)
INSIDE = ((250, 250), (110, 290), (390, 290), (250, 170))
# Points of the first display away from that window: its corners, its centre line, its edges.
OUTSIDE = ((3, 3), (636, 3), (3, 356), (636, 356), (520, 180), (50, 200), (320, 340))


def near(colour, expected, tolerance=16):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class Recorder:
    """`record` as a controlling program runs it: lines read as they come, standard input
    kept open (closing it would be a stop request of its own), standard error kept."""

    def __init__(self, test, environment, *args):
        self.out = environment.out_dir(test)
        self.video = os.path.join(self.out, "recording.mp4")
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            environment.command("record", "--out", self.out, "--fps", str(FPS), *args),
            env=environment.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=self.stderr)
        test.addCleanup(self.close)
        self.reader = LineReader(self.proc)
        self.events = [self.reader.next(timeout=30)]
        if self.events[0]["event"] != "error":
            self.events.append(self.reader.next(timeout=30))
        test.assertEqual(sorted(self.names()), ["ready", "started"], self.events)

    def names(self):
        return [e["event"] for e in self.events]

    def started(self):
        return next(e for e in self.events if e["event"] == "started")

    def next(self, timeout=30):
        event = self.reader.next(timeout=timeout)
        self.events.append(event)
        return event

    def stop(self):
        self.proc.stdin.write(b"stop\n")
        self.proc.stdin.flush()

    def finish(self, timeout=60):
        """Every remaining line once the recorder has ended; its exit status and stderr."""
        self.proc.wait(timeout=timeout)
        text = self.reader.buffer + self.proc.stdout.read()
        self.reader.buffer = b""
        self.events += parse_lines(text.decode())
        self.stderr.seek(0)
        return self.proc.returncode, self.stderr.read().decode()

    def log(self):
        return read_event_log(self.out)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.stderr):
            if not f.closed:
                f.close()


class EveryBackend:
    """The checks; a test class per environment sets ENVIRONMENT."""

    ENVIRONMENT = None

    def environment(self, displays=((WIDTH, HEIGHT, 1),)):
        return self.ENVIRONMENT(displays)

    def has(self, capability):
        return capability in self.ENVIRONMENT.CAPABILITIES

    def run_vesk(self, environment, *args):
        """One command to its end: (raw stdout, events, exit status, stderr)."""
        proc = subprocess.run(environment.command(*args), env=environment.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        out = proc.stdout.decode()
        return out, parse_lines(out), proc.returncode, proc.stderr.decode()

    def record(self, environment, *args, seconds=1.5, during=None):
        """Records for `seconds`, calling during() halfway; returns the recorder once done."""
        rec = Recorder(self, environment, *args)
        time.sleep(seconds / 2)
        if during:
            during()
        time.sleep(seconds / 2)
        rec.stop()
        status, err = rec.finish()
        self.assertEqual((status, err), (0, ""), rec.events)
        self.assertEqual(rec.names().count("done"), 1, rec.events)
        self.assertEqual(rec.names()[-1], "done", rec.events)
        self.assertNotIn("interrupted", rec.names(), rec.events)
        return rec

    def scene(self, environment, background):
        """The first display painted `background`, with a green window on it where
        windows can be placed; returns the painting client (or None) and the window's."""
        painter = environment.paint(self, background)
        window = None
        if self.has("windows"):
            _, window = environment.open_window(self, GREEN, WINDOW_AT, WINDOW_SIZE)
        return painter, window

    def assert_scene(self, frame, background, label):
        for point in OUTSIDE:
            colour = rgb_at(frame, WIDTH, *point)
            self.assertTrue(near(colour, background), f"{label}: {colour} at {point}")
        if self.has("windows"):
            for point in INSIDE:
                colour = rgb_at(frame, WIDTH, *point)
                self.assertTrue(near(colour, GREEN), f"{label}: {colour} at {point} (window)")

    def check_video(self, rec, done, size):
        """A constant-rate H.264 High file that agrees with the "done" event."""
        stream = probe(rec.video)
        self.assertEqual((stream["codec_name"], stream["profile"], stream["pix_fmt"]),
                         ("h264", "High", "yuv420p"))
        self.assertEqual((stream["width"], stream["height"]), size)
        self.assertEqual((stream["r_frame_rate"], stream["avg_frame_rate"]),
                         (f"{FPS}/1", f"{FPS}/1"))
        self.assertEqual(int(stream["nb_read_frames"]), done["frames"])
        # A regular MP4: the header itself counts the frames.
        self.assertEqual(int(stream["nb_frames"]), done["frames"])
        self.assertAlmostEqual(float(stream["duration"]) * 1000, done["durationMs"],
                               delta=1000 / FPS)

    def test_permission_and_list_agree_with_the_server(self):
        # One display, as most desktops have, and two, the second scaled where it can be.
        second = (640, 480, 2 if self.has("scaled-displays") else 1)
        for layout in ([(WIDTH, HEIGHT, 1)], [(WIDTH, HEIGHT, 1), second]):
            with self.subTest(displays=layout), self.environment(layout) as environment:
                self.check_permission_and_list(environment, layout)

    def check_permission_and_list(self, environment, layout):
        for words in (["permission"], ["permission", "--request"],
                      ["permission", "--request", "yes"]):
            out, _, status, err = self.run_vesk(environment, *words)
            self.assertEqual((out, status, err),
                             ('{"event":"permission","screen":true}\n', 0, ""), words)

        out, events, status, err = self.run_vesk(environment, "list")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(events), 1, out)
        self.assertTrue(out.startswith('{"displays":[') and out.endswith("}\n"), out)
        self.assertEqual(events[0]["event"], "list")
        listed = events[0]["displays"]
        server = environment.displays()
        self.assertEqual(len(server), len(layout), server)
        # Every fact the server gives, as it gives it (points, not pixels), in its order.
        self.assertEqual([{k: d[k] for k in s} for d, s in zip(listed, server)], server)
        self.assertEqual(len(listed), len(layout), listed)
        self.assertEqual(len({d["id"] for d in listed}), len(layout), listed)
        self.assertTrue(all(isinstance(d["name"], str) and d["name"] for d in listed), listed)
        self.assertEqual(sorted((d["width"] * d["scale"], d["height"] * d["scale"])
                                for d in listed),
                         sorted((w, h) for w, h, _ in layout), listed)

        # Each id names that display in a recording: filmed in pixels, logged in points.
        for display in listed:
            rec = self.record(environment, "--display", str(display["id"]), seconds=0.6)
            started = rec.started()
            self.assertEqual((started["width"], started["height"], started["fps"]),
                             (display["width"] * display["scale"],
                              display["height"] * display["scale"], FPS), display)
            log = rec.log()
            self.assertEqual((log["capture"]["kind"], log["capture"]["displayId"]),
                             ("display", display["id"]))
            self.assertEqual(log["viewport"], {"width": display["width"],
                                               "height": display["height"],
                                               "deviceScaleFactor": display["scale"]})

    def test_a_display_recording_shows_the_screen(self):
        # Red under the window at first, blue from halfway: every frame shows one
        # whole scene, red ones first, and nothing else but the change being drawn.
        with self.environment() as environment:
            self.scene(environment, RED)
            rec = self.record(environment, seconds=2.4,
                              during=lambda: environment.paint(self, BLUE))
            started = rec.started()
            self.assertEqual((started["width"], started["height"], started["fps"]),
                             (WIDTH, HEIGHT, FPS))
            done = rec.events[-1]
            frames = decoded_frames(rec.video, WIDTH, HEIGHT)
            self.assertEqual(len(frames), done["frames"])
            shown = ""
            for frame in frames:
                outside = [rgb_at(frame, WIDTH, *p) for p in OUTSIDE]
                shown += ("r" if all(near(c, RED) for c in outside) else
                          "b" if all(near(c, BLUE) for c in outside) else "?")
            print(f"\n  {self.ENVIRONMENT.NAME}: {shown}")
            # The new colour takes a moment to be drawn whole (mutter shows a new
            # canvas before it is fullscreen): a third of a second at most.
            self.assertRegex(shown, r"^r{10,}\?{0,%d}b{10,}$" % (FPS // 3))
            for i, frame in enumerate(frames):
                if shown[i] != "?":
                    self.assert_scene(frame, RED if shown[i] == "r" else BLUE, f"frame {i}")
            # The log says which input the recording saw: the pointer where the server
            # tells it; the rest all together, on X11 always, on Wayland from the input
            # devices (test_input_service.py), else with a note saying why not.
            seen = rec.log()["capture"]["observedInput"]
            self.assertEqual(seen["pointer"], self.ENVIRONMENT.POINTER_KNOWN, seen)
            self.assertEqual(seen["buttons"], seen["keys"], seen)
            if self.ENVIRONMENT.NAME == "X11":
                self.assertEqual(seen, {"pointer": True, "buttons": True, "keys": True,
                                        "wheel": True})
            elif not seen["keys"]:
                self.assertIn("input service", seen["note"])

    def test_a_still_screen_gives_repeated_slots(self):
        with self.environment() as environment:
            self.scene(environment, RED)
            time.sleep(0.5)
            rec = self.record(environment, seconds=2.0)
            done = rec.events[-1]
            print(f"\n  {self.ENVIRONMENT.NAME}: still screen, {done['frames']} slots from "
                  f"{done['sourceFrames']} pictures")
            self.assertGreaterEqual(done["frames"], 50)
            self.assertLess(done["sourceFrames"], done["frames"] / 4)
            self.assertEqual(rec.log()["capture"]["sourceFrames"], done["sourceFrames"])
            frames = decoded_frames(rec.video, WIDTH, HEIGHT)
            self.assertEqual(len(frames), done["frames"])
            self.assert_scene(frames[0], RED, "first frame")
            self.assert_scene(frames[-1], RED, "last frame")

    def test_the_server_killed_mid_recording_interrupts_with_a_whole_file(self):
        with self.environment() as environment:
            self.scene(environment, RED)
            rec = Recorder(self, environment)
            time.sleep(1.5)
            environment.kill_server()
            # Standard input stays open: the end comes from the capture alone.
            interrupted = rec.next(timeout=30)
            self.assertEqual(interrupted["event"], "interrupted", interrupted)
            self.assertIn(self.ENVIRONMENT.LOST_SERVER, interrupted["message"])
            done = rec.next(timeout=30)
            self.assertEqual(done["event"], "done", done)
            status, err = rec.finish(timeout=30)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(rec.names()[2:], ["interrupted", "done"], rec.events)
            self.assertGreaterEqual(done["frames"], FPS)
            self.check_video(rec, done, (WIDTH, HEIGHT))
            frames = decoded_frames(rec.video, WIDTH, HEIGHT)
            self.assertEqual(len(frames), done["frames"])
            self.assert_scene(frames[-1], RED, "last frame")
            self.assertEqual(rec.log()["video"]["durationMs"], done["durationMs"])

    def test_exclude_pid_leaves_the_application_out(self):
        if not self.has("exclude-pid"):
            self.skipTest(f"{self.ENVIRONMENT.NAME} cannot leave an application out")
        # A (red) lies half under B (blue), another application, on a green background.
        desktop = self.ENVIRONMENT.FILTERED_DESKTOP
        with self.environment() as environment:
            environment.paint(self, GREEN)
            environment.open_window(self, RED, (100, 100), (200, 200))
            _, b = environment.open_window(self, BLUE, (200, 100), (200, 200))
            for args, a_under_b, b_alone, bare in (
                    ((), BLUE, BLUE, GREEN),
                    (("--exclude-pid", str(b.pid)), RED, desktop, desktop)):
                rec = self.record(environment, *args, seconds=0.8)
                frames = decoded_frames(rec.video, WIDTH, HEIGHT)
                self.assertEqual(len(frames), rec.events[-1]["frames"])
                for i, frame in enumerate(frames):
                    for point, colour in (((150, 200), RED), ((250, 200), a_under_b),
                                          ((350, 200), b_alone), ((500, 200), bare)):
                        got = rgb_at(frame, WIDTH, *point)
                        self.assertTrue(near(got, colour), f"{args} frame {i}: {got} at {point}")

    def test_exclude_pid_is_refused_where_it_cannot_be_honoured(self):
        if self.has("exclude-pid"):
            self.skipTest(f"{self.ENVIRONMENT.NAME} leaves an application out")
        with self.environment() as environment:
            painter, window = self.scene(environment, RED)
            client = window or painter
            out, events, status, err = self.run_vesk(
                environment, "record", "--out", environment.out_dir(self), "--exclude-pid",
                str(client.pid))
            self.assertEqual((status, err), (1, ""), out)
            self.assertEqual((events[-1]["event"], events[-1]["code"]), ("error", "start"))
            self.assertIn("cannot be left out", events[-1]["message"])


def on(environment):
    """The checks on one environment, skipped with the reason when its tools are missing."""
    def make(cls):
        cls.ENVIRONMENT = environment
        missing = environment.missing_tools()
        return unittest.skipIf(missing, f"not installed: {missing}")(cls)
    return make


@on(environments.X11)
class X11Test(EveryBackend, unittest.TestCase):
    pass


@on(environments.Sway)
class SwayTest(EveryBackend, unittest.TestCase):
    pass


@on(environments.Gnome)
class GnomeTest(EveryBackend, unittest.TestCase):
    pass


if __name__ == "__main__":
    unittest.main(verbosity=2)

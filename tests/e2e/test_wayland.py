"""The real binary on a private headless sway: what only the wlroots backend
does. The windows list against sway's tree, a window recording following its
window, a 2x output, turned outputs, and a Wayland display that is not there.
What every backend does is checked in test_every_backend.py."""

import os
import subprocess
import time
import unittest

from recording import decoded_frames, rgb_at
from swayenv import Sway, frame_pixels, missing_tools, near, record_acting
from xenv import BINARY, LineReader, run_vesk, temp_dir
from schemas import read_event_log

RED, BLUE = (255, 0, 0), (0, 0, 255)


def record(test, env, *args, seconds=1.5, during=None):
    """Records for a while (running `during` once ready); returns the events."""
    out = temp_dir(test)
    proc = subprocess.Popen([BINARY, "record", "--out", out, *args], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    reader = LineReader(proc)
    first = [reader.next(), reader.next()]
    if during:
        during()
    time.sleep(seconds)
    proc.stdin.write(b"stop\n")
    proc.stdin.flush()
    events = first + reader.rest()
    test.assertEqual(proc.returncode, 0, events)
    return out, events


@unittest.skipIf(missing_tools(), f"not installed: {missing_tools()}")
class WaylandTest(unittest.TestCase):
    def test_list_gives_windows_with_their_frames_and_leaves_out_excluded_pids(self):
        with Sway() as sway:
            window, proc = sway.open_window(self, "listed", "ff0000", (100, 150), (400, 300))
            _, events, status, err = run_vesk("list", env=sway.env())
            self.assertEqual((status, err), (0, ""))
            listed = events[0]
            node = sway.windows()[window]
            self.assertEqual(listed["windows"], [{
                "id": window, "title": "listed", "app": "Fixture", "bundleId": "fix",
                "x": 100, "y": 150, "width": 400,
                "height": node["rect"]["height"] + node["deco_rect"]["height"]}])
            _, events, _, _ = run_vesk("list", "--exclude-pid", str(proc.pid), env=sway.env())
            self.assertEqual(events[0]["windows"], [])

    def test_a_window_recording_follows_its_window(self):
        with Sway() as sway:
            red, _ = sway.open_window(self, "red", "ff0000", (100, 100), (400, 300))
            out, events = record(self, sway.env(), "--window", str(red), "--fps", "30",
                                 seconds=2.0, during=lambda: (time.sleep(0.7), sway.msg(
                                     f"[con_id={red}] move position 200 400")))
            started = next(e for e in events if e["event"] == "started")
            node = sway.windows()[red]
            self.assertEqual((started["width"], started["height"]),
                             (400, node["rect"]["height"] + node["deco_rect"]["height"]))
            video = os.path.join(out, "recording.mp4")
            for t in (0.3, events[-1]["durationMs"] / 1000 - 0.2):
                inside, corner = frame_pixels(video, t, [(200, 150), (390, 290)])
                self.assertTrue(near(inside, RED) and near(corner, RED), (t, inside, corner))

    def test_scaled_output_is_filmed_in_pixels_and_logged_in_points(self):
        with Sway(outputs=[(1280, 720, 1), (1280, 720, 2)]) as sway:
            listed = run_vesk("list", env=sway.env())[1][0]
            second = listed["displays"][1]
            out, events = record(self, sway.env(), "--display", str(second["id"]))
            started = next(e for e in events if e["event"] == "started")
            self.assertEqual((started["width"], started["height"]), (1280, 720))
            log = read_event_log(out)
            self.assertEqual(log["viewport"], {"width": 640, "height": 360,
                                               "deviceScaleFactor": 2})
            self.assertEqual((log["pointer"], log["actions"]), ([], []))

    def test_turned_outputs_are_filmed_upright(self):
        # Both windows lie where the output is 1280x720 and where it is 720x1280,
        # so the same points hold whichever way it is turned.
        with Sway() as sway:
            red, _ = sway.open_window(self, "red", "ff0000", (20, 20), (200, 120))
            blue, _ = sway.open_window(self, "blue", "0000ff", (450, 520), (200, 160))
            # sway counts turns clockwise, Wayland counter-clockwise: "90"
            # here is Wayland's 270.
            for transform, size in (("90", (720, 1280)), ("180", (1280, 720)),
                                    ("270", (720, 1280)), ("flipped", (1280, 720)),
                                    ("flipped-270", (720, 1280))):
                sway.msg(f"output HEADLESS-1 transform {transform}")
                sway.wait_for(lambda: sway.msg("-t", "get_outputs")[0]["rect"]["width"]
                              == size[0])
                for window, at in ((red, (20, 20)), (blue, (450, 520))):
                    sway.msg(f"[con_id={window}] move position {at[0]} {at[1]}")
                out, events = record(self, sway.env(), "--fps", "30", seconds=1.0)
                started = next(e for e in events if e["event"] == "started")
                self.assertEqual((started["width"], started["height"]), size, transform)
                video = os.path.join(out, "recording.mp4")
                red_px, blue_px, bare, blue_corner = frame_pixels(
                    video, 0.5, [(120, 100), (550, 640), (600, 100), (640, 670)])
                self.assertTrue(near(red_px, RED), (transform, red_px))
                self.assertTrue(near(blue_px, BLUE) and near(blue_corner, BLUE),
                                (transform, blue_px, blue_corner))
                self.assertFalse(near(bare, RED) or near(bare, BLUE), (transform, bare))

    def test_output_turned_mid_recording(self):
        # Half a turn or a flip keeps the pictures' shape: the rest of the video
        # stays upright. A quarter turn changes it: the recording ends as
        # interrupted, with a whole file.
        with Sway() as sway:
            sway.open_window(self, "red", "ff0000", (20, 20), (200, 120))
            sway.open_window(self, "blue", "0000ff", (450, 400), (200, 160))
            for transform, interrupted in (("180", False), ("flipped", False), ("90", True)):
                video, events = record_acting(
                    self, sway.env(), "--fps", "30",
                    act=lambda: sway.msg(f"output HEADLESS-1 transform {transform}"))
                names = [e["event"] for e in events]
                frames = decoded_frames(video, 1280, 720)
                self.assertEqual(len(frames), events[-1]["frames"], transform)
                if interrupted:
                    self.assertEqual(names[-2:], ["interrupted", "done"], (transform, events))
                    self.assertIn("on its side", events[-2]["message"])
                else:
                    self.assertEqual(names[-1], "done", (transform, events))
                    self.assertNotIn("interrupted", names, (transform, events))
                # Every frame upright, before the turn and after it.
                for i, frame in enumerate(frames):
                    red_px, blue_px, bare = (rgb_at(frame, 1280, x, y)
                                             for x, y in ((120, 100), (550, 480), (1100, 600)))
                    self.assertTrue(near(red_px, RED) and near(blue_px, BLUE)
                                    and not near(bare, RED) and not near(bare, BLUE),
                                    (transform, i, len(frames), red_px, blue_px, bare))
                sway.msg("output HEADLESS-1 transform normal")
                sway.wait_for(lambda: sway.msg("-t", "get_outputs")[0]["transform"] == "normal")

    def test_unreachable_wayland_display_keeps_the_x11_path(self):
        # WAYLAND_DISPLAY names no compositor: X11 decides, and refuses the
        # Wayland session as it always did.
        _, events, status, _ = run_vesk(
            "permission", env=dict(os.environ, WAYLAND_DISPLAY="vesk-none",
                                   XDG_SESSION_TYPE="wayland", XDG_RUNTIME_DIR="/nonexistent"))
        self.assertEqual((status, events), (0, [{"event": "permission", "screen": False}]))

if __name__ == "__main__":
    unittest.main()

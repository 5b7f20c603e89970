"""The real binary on a private headless mutter (GNOME's compositor) with
pipewire and wireplumber: what only the GNOME backend does. No windows without
gnome-shell and no access without the session bus, the pointer track against
injected motion frame by frame, the session manager going away, PipeWire
objects coming and going, and a window it does not know. What every backend
does is checked in test_every_backend.py."""

import os
import time
import unittest

from gnomeenv import Gnome, missing_tools
from recording import (assert_interrupted_and_saved, decoded_frames, frame_pixel, pointer_path,
                       probe)
from xenv import start_recorder
from schemas import read_event_log

WIDTH, HEIGHT = 640, 360
BLUE, WHITE = (0, 0, 255), (255, 255, 255)
FPS = 30


def start_recording(test, gnome, *args):
    """Starts `record` as the session's user and waits for "ready" and "started"; returns
    (dir, process, reader, events)."""
    out = gnome.out_dir(test)
    proc, reader, events = start_recorder(test, gnome.command("record", "--out", out, *args),
                                          gnome.env())
    return out, proc, reader, events


def stop_recording(test, proc, reader, events):
    proc.stdin.write(b"stop\n")
    proc.stdin.flush()
    events = events + reader.rest()
    test.assertEqual(proc.returncode, 0, events)
    return events


def pixel(frame, x, y):
    i = (y * WIDTH + x) * 3
    return tuple(frame[i:i + 3])


def near(colour, expected, tolerance=16):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def marker_corner(frame):
    """The top-left corner of the white marker the canvas draws, or None."""
    xs, ys = [], []
    for y in range(0, HEIGHT):
        row = frame[y * WIDTH * 3:(y + 1) * WIDTH * 3]
        # White is bright in all three channels; the blue background is not in red.
        for x in range(0, WIDTH):
            if row[x * 3] > 160 and row[x * 3 + 1] > 160:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys)) if xs else None


def pointer_at(pointer, t):
    """The pointer track's position at time t (ms): its last sample at or before t."""
    before = [p for p in pointer if p["t"] <= t]
    return (before[-1]["x"], before[-1]["y"]) if before else None


@unittest.skipIf(missing_tools(), f"not installed: {missing_tools()}")
class GnomeTest(unittest.TestCase):
    def test_no_windows_without_gnome_shell_and_no_access_without_the_session_bus(self):
        with Gnome() as gnome:
            _, events, status, err = gnome.run_vesk("list")
            self.assertEqual((status, err), (0, ""))
            # Plain mutter has no org.gnome.Shell.Introspect: no window is known.
            self.assertEqual(events[0]["windows"], [])
            # The same compositor seen without its session bus: neither GNOME's screen
            # cast nor wlr-screencopy, so no access, and the reason names both.
            env = dict(gnome.env(), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
            _, events, status, _ = gnome.run_vesk("permission", env=env)
            self.assertEqual((status, events[0]["screen"]), (0, False))
            self.assertIn("wlr-screencopy", events[0]["reason"])
            self.assertIn("org.gnome.Mutter.ScreenCast", events[0]["reason"])

    def test_recording_shows_the_client_and_the_pointer_track_follows_motion(self):
        with Gnome() as gnome:
            # The pointer device first: the canvas then has a pointer from the start.
            pointer = gnome.pointer(self)
            gnome.canvas(self, color="0000ff", marker="ffffff")
            # mutter may map the window before it lies where fullscreen puts it,
            # and a window that moves under a still pointer gets no motion.
            time.sleep(0.5)
            pointer.move(20, 20)
            out, proc, reader, events = start_recording(self, gnome, "--fps", str(FPS))
            steps = [(60, 50), (200, 90), (333, 201), (480, 300), (121, 277)]
            for x, y in steps:
                time.sleep(0.4)
                pointer.move(x, y)
            time.sleep(0.4)
            events = stop_recording(self, proc, reader, events)
            done = events[-1]
            self.assertEqual(done["event"], "done", events)
            log = read_event_log(out)
            track = log["pointer"]
            self.assertEqual(log["actions"], [])  # GNOME tells no client of clicks or keys
            # The track holds every injected position, exactly, in order.
            self.assertEqual(pointer_path(track), [(20, 20)] + steps)

            frames = decoded_frames(os.path.join(out, "recording.mp4"), WIDTH, HEIGHT)
            self.assertEqual(len(frames), done["frames"])
            self.assertTrue(near(pixel(frames[-1], 600, 20), BLUE), pixel(frames[-1], 600, 20))
            # Frame by frame, once the pointer has rested a little, the marker
            # the client drew is where the track says the pointer is. A picture
            # takes the slot nearest to its arrival, so a frame may show a step
            # up to half a frame before its time in the track.
            changes = [p["t"] for p in track[1:]]
            compared = 0
            for i, frame in enumerate(frames):
                t = i * 1000 / FPS
                if any(-1000 / FPS < t - c < 150 for c in changes):
                    continue
                at = pointer_at(track, t)
                # The track starts with the first buffer that carries the
                # pointer, which may come a frame or two after the first picture.
                if at is None and t < track[0]["t"]:
                    continue
                corner = marker_corner(frame)
                self.assertIsNotNone(corner, f"frame {i}")
                self.assertIsNotNone(at, f"frame {i}")
                self.assertLessEqual(abs(corner[0] - at[0]), 1, f"frame {i}: {corner} {at}")
                self.assertLessEqual(abs(corner[1] - at[1]), 1, f"frame {i}: {corner} {at}")
                compared += 1
            self.assertGreater(compared, len(frames) // 2)
            # On the video's clock: the first frame that shows each step comes
            # within two frames of the step in the track.
            for (x, y), change in zip(steps, changes[-len(steps):]):
                shown = next(i for i, frame in enumerate(frames)
                             if i * 1000 / FPS >= change - 2 * 1000 / FPS
                             and marker_corner(frame) == (x, y))
                self.assertLessEqual(abs(shown * 1000 / FPS - change), 2 * 1000 / FPS + 1,
                                     f"step {(x, y)} at {change} ms, first shown in frame {shown}")

    def test_the_session_manager_killed_mid_recording_interrupts_it_with_a_whole_file(self):
        # wireplumber made the stream's link: without it no picture comes again,
        # though mutter runs on (mutter itself killed: test_every_backend.py).
        with Gnome() as gnome:
            gnome.canvas(self, color="00ff00")
            out, proc, reader, events = start_recording(self, gnome, "--fps", str(FPS))
            time.sleep(1.5)
            gnome.kill("wireplumber")
            assert_interrupted_and_saved(self, proc, reader, out, "lost its link", FPS)

    def test_recording_again_and_again_as_pipewire_objects_come_and_go(self):
        # Ids of PipeWire objects are reused once objects go; serials only grow.
        # A session where objects came and went (as on any real desktop) has
        # them differ, and each recording must still film the monitor asked
        # for while other screen casts of both monitors run.
        with Gnome(monitors=[(WIDTH, HEIGHT), (320, 240)]) as gnome:
            gnome.pointer(self, "Meta-0")
            gnome.pointer(self, "Meta-1")
            gnome.canvas(self, color="0000ff")
            displays = gnome.run_vesk("list")[1][0]["displays"]
            by_size = {(d["width"], d["height"]): d["id"] for d in displays}
            for i in range(4):
                name = f"vesk-churn-{i}"
                gnome.pw_cli("create-node", "adapter", "{ factory.name=support.null-audio-sink "
                             f"node.name={name} media.class=Audio/Sink object.linger=true "
                             "audio.position=[FL FR] }")
                sink = next(o["id"] for o in gnome.pw_objects()
                            if o.get("info", {}).get("props", {}).get("node.name") == name)
                gnome.pw_cli("destroy", str(sink))
                gnome.pw_cli("info", "0")
                size = ((WIDTH, HEIGHT), (320, 240))[i % 2]
                out, proc, reader, events = start_recording(self, gnome, "--display",
                                                            str(by_size[size]))
                started = next(e for e in events if e["event"] == "started")
                self.assertEqual((started["width"], started["height"]), size, f"recording {i}")
                time.sleep(1)
                done = stop_recording(self, proc, reader, events)[-1]
                self.assertEqual(done["event"], "done", f"recording {i}: {done}")
                video = os.path.join(out, "recording.mp4")
                self.assertEqual(int(probe(video)["nb_read_frames"]), done["frames"])
                centre = frame_pixel(video, 0.5, size[0] // 2, size[1] // 2)
                # The blue canvas fills the first monitor; the second shows none of it.
                self.assertEqual(near(centre, BLUE), size == (WIDTH, HEIGHT),
                                 f"recording {i} of {size}: centre {centre}")

    def test_a_window_it_does_not_know_is_not_found(self):
        with Gnome() as gnome:
            out = gnome.out_dir(self)
            _, events, status, _ = gnome.run_vesk("record", "--out", out, "--window", "4242")
            self.assertEqual((status, events[-1]["code"]), (1, "not-found"))


if __name__ == "__main__":
    unittest.main()

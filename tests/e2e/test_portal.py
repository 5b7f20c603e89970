"""The real binary through GNOME's screen-cast portal on the private headless
mutter (portalenv): a saved grant that starts without a dialog, the dialog
answered once and remembered, cancelled, left unanswered, tokens the portal
does not know or that are malformed, and the portal closing the session.

The recorder runs as a sandboxed application does: its bus is filtered to the
portal (xdg-dbus-proxy), so it takes the portal although mutter's own screen
cast runs on the desktop's bus, and its runtime folder has no PipeWire socket,
so its pictures can only come through the connection the portal opens for it."""

import json
import os
import re
import stat
import subprocess
import time
import unittest
import uuid

import desktopuser
from portalenv import Portal, missing_tools
from recording import (assert_interrupted_and_saved, decoded_frames, pointer_path, spawn_recording,
                       started, stop)
from test_gnome import HEIGHT, WIDTH, marker_corner, near, pixel, pointer_at
from schemas import read_event_log

BLUE = (0, 0, 255)
FPS = 30
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
PERMISSION = "Vesk needs the Screen Recording permission. "


def recorder_env(portal):
    """The recorder's environment, as a sandbox sees the desktop: a bus that shows only the
    portal, and a runtime folder without PipeWire."""
    env = portal.env()
    runtime = env["XDG_RUNTIME_DIR"]
    assert not any(name.startswith("pipewire") for name in os.listdir(runtime)), runtime
    return env


def token_file(portal, output="Meta-0"):
    return os.path.join(portal.token_dir(), f"display-{output}.token")


def save_token(portal, text, output="Meta-0"):
    """Puts a token file where the recorder keeps them, as the desktop's user."""
    os.makedirs(portal.token_dir(), exist_ok=True)
    with open(token_file(portal, output), "w") as f:
        f.write(text)
    for path in (portal.state_home, portal.token_dir(), token_file(portal, output)):
        desktopuser.give(path)


def read_token(portal, output="Meta-0"):
    with open(token_file(portal, output)) as f:
        return f.read().strip()


def spawn_record(test, portal, *args):
    """Starts `record` as the sandboxed recorder; returns (dir, process, reader)."""
    return spawn_recording(test, portal, recorder_env(portal), "--fps", str(FPS), *args)


@unittest.skipIf(missing_tools(), f"not installed: {missing_tools()}")
class PortalTest(unittest.TestCase):
    def test_a_saved_grant_records_without_a_dialog_through_the_portals_connection(self):
        with Portal() as portal:
            env = recorder_env(portal)
            _, events, status, _ = portal.run_vesk("permission", env=env)
            self.assertEqual((status, events[0]["screen"]), (0, False))
            self.assertIn("permission --request", events[0]["reason"])
            # The displays are the compositor's outputs, as DisplayConfig has them.
            _, events, status, _ = portal.run_vesk("list", env=env)
            self.assertEqual(status, 0)
            self.assertEqual([(d["x"], d["y"], d["width"], d["height"], d["scale"])
                              for d in events[0]["displays"]],
                             [(m["x"], m["y"], m["width"], m["height"], 1)
                              for m in portal.monitors()])
            self.assertEqual(events[0]["windows"], [])

            token = str(uuid.uuid4())
            portal.seed_grant(token)
            save_token(portal, token + "\n")
            _, events, _, _ = portal.run_vesk("permission", env=env)
            self.assertEqual(events, [{"event": "permission", "screen": True}])

            pointer = portal.gnome.pointer(self)
            portal.gnome.canvas(self, color="0000ff", marker="ffffff")
            time.sleep(0.5)
            pointer.move(20, 20)
            began = time.monotonic()
            out, proc, reader = spawn_record(self, portal)
            started(self, reader)
            self.assertLess(time.monotonic() - began, 5)
            self.assertIsNone(portal.dialog_on_screen(timeout=0.5))
            steps = [(60, 50), (200, 90), (333, 201), (480, 300)]
            for x, y in steps:
                time.sleep(0.4)
                pointer.move(x, y)
            time.sleep(0.4)
            done = stop(self, proc, reader)
            self.assertEqual(read_token(portal), token)

            log = read_event_log(out)
            self.assertEqual(pointer_path(log["pointer"]), [(20, 20)] + steps)
            frames = decoded_frames(os.path.join(out, "recording.mp4"), WIDTH, HEIGHT)
            self.assertEqual(len(frames), done["frames"])
            self.assertTrue(near(pixel(frames[-1], 600, 20), BLUE), pixel(frames[-1], 600, 20))
            # On the video's clock, once the pointer rested a third of a second after
            # each step, the marker lies where the track says, within a pixel.
            for t in [p["t"] + 330 for p in log["pointer"][1:]]:
                i = round(t * FPS / 1000)
                if i >= len(frames):
                    continue
                at, corner = pointer_at(log["pointer"], t), marker_corner(frames[i])
                self.assertIsNotNone(corner, f"frame {i}")
                self.assertLessEqual(abs(corner[0] - at[0]), 1, f"frame {i}: {corner} {at}")
                self.assertLessEqual(abs(corner[1] - at[1]), 1, f"frame {i}: {corner} {at}")

    def test_the_dialog_answered_once_is_remembered(self):
        with Portal() as portal:
            portal.gnome.canvas(self, color="0000ff")
            # permission --request shows the dialog; the choice is kept privately.
            proc = subprocess.Popen(portal.command("permission", "--request"),
                                    env=recorder_env(portal), stdout=subprocess.PIPE)
            portal.answer_dialog("share")
            out, _ = proc.communicate(timeout=30)
            self.assertEqual(json.loads(out), {"event": "permission", "screen": True})
            token = read_token(portal)
            self.assertRegex(token, UUID)
            self.assertIsNotNone(portal.grant(token))
            self.assertEqual(stat.S_IMODE(os.stat(portal.token_dir()).st_mode), 0o700)
            self.assertEqual(stat.S_IMODE(os.stat(token_file(portal)).st_mode), 0o600)
            # Two recordings in the same session start without the dialog.
            for _ in range(2):
                began = time.monotonic()
                out, proc, reader = spawn_record(self, portal)
                started(self, reader)
                self.assertLess(time.monotonic() - began, 5)
                self.assertIsNone(portal.dialog_on_screen(timeout=0.5))
                time.sleep(1)
                done = stop(self, proc, reader)
                self.assertGreaterEqual(done["frames"], FPS)
            self.assertEqual(read_token(portal), token)

    def test_record_asks_when_no_choice_is_saved_and_takes_a_new_token(self):
        # None saved, one the portal does not know, and a file that holds no token:
        # each brings the dialog back, and what the portal then gives is kept.
        unknown = str(uuid.uuid4())
        for what, saved in (("none", None), ("unknown", unknown + "\n"),
                            ("malformed", "../../not a token\n")):
            with self.subTest(what), Portal() as portal:
                portal.gnome.canvas(self, color="0000ff")
                if saved is not None:
                    save_token(portal, saved)
                out, proc, reader = spawn_record(self, portal)
                portal.answer_dialog("share")
                started(self, reader)
                time.sleep(0.5)
                stop(self, proc, reader)
                token = read_token(portal)
                self.assertRegex(token, UUID)
                self.assertNotEqual(token, unknown)
                frames = decoded_frames(os.path.join(out, "recording.mp4"), WIDTH, HEIGHT)
                self.assertTrue(near(pixel(frames[-1], 600, 20), BLUE))

    def test_a_cancelled_dialog_is_no_permission(self):
        with Portal() as portal:
            _, proc, reader = spawn_record(self, portal)
            answer = portal.answer_dialog("cancel")
            error = reader.next(timeout=10)
            self.assertEqual(error, {"event": "error", "code": "permission",
                                     "message": PERMISSION +
                                     "The screen-cast dialog was cancelled (Start)."})
            self.assertLess(time.monotonic() - answer["answered_at"], 5)
            proc.wait(timeout=10)
            self.assertEqual(proc.returncode, 1)
            self.assertFalse(os.path.exists(token_file(portal)))
            proc = subprocess.Popen(portal.command("permission", "--request"),
                                    env=recorder_env(portal), stdout=subprocess.PIPE)
            portal.answer_dialog("cancel")
            out, _ = proc.communicate(timeout=30)
            event = json.loads(out)
            self.assertEqual(event["screen"], False)
            self.assertEqual(event["reason"], "The screen-cast dialog was cancelled (Start).")

    def test_a_dialog_left_unanswered_gives_up_within_its_bound(self):
        with Portal() as portal:
            began = time.monotonic()
            _, proc, reader = spawn_record(self, portal)
            self.assertIsNotNone(portal.dialog_on_screen(timeout=15))
            error = reader.next(timeout=80)
            took = time.monotonic() - began
            self.assertEqual(error, {"event": "error", "code": "permission",
                                     "message": PERMISSION +
                                     "The screen-cast dialog was not answered within 60 s."})
            self.assertGreaterEqual(took, 60)
            self.assertLess(took, 70)
            proc.wait(timeout=10)
            self.assertEqual(proc.returncode, 1)
            self.assertFalse(os.path.exists(token_file(portal)))

    def test_the_portal_closing_the_session_interrupts_it_with_a_whole_file(self):
        with Portal() as portal:
            monitor = portal.add_virtual_monitor(320, 240)
            token = str(uuid.uuid4())
            portal.seed_grant(token, monitor["index"])
            save_token(portal, token + "\n", output=monitor["connector"])
            _, events, _, _ = portal.run_vesk("list", env=recorder_env(portal))
            display = next(d for d in events[0]["displays"]
                           if (d["x"], d["y"], d["width"], d["height"]) ==
                           (monitor["x"], monitor["y"], monitor["width"], monitor["height"]))
            out, proc, reader = spawn_record(self, portal, "--display", str(display["id"]))
            events = started(self, reader)
            self.assertIn({"event": "started", "fps": FPS, "width": 320, "height": 240}, events)
            time.sleep(1.5)
            portal.remove_virtual_monitor(monitor["connector"])
            assert_interrupted_and_saved(self, proc, reader, out, "closed the session", FPS)


if __name__ == "__main__":
    unittest.main()

"""The real binary and the screen-cast portal on KDE Plasma: KWin 5.27 headless with
xdg-desktop-portal-kde (kdeenv). Run by hand through scripts/check-kde, not by
CTest: KDE's packages are large.

What holds on this machine: `permission` and `list` on KWin, its windows
included; grants seeded in the permission store the way portal-kde keeps them,
restored without its chooser (for a monitor and for a window), byte for byte; a
window stream with pictures through the portal's own PipeWire connection; window
recordings with their pointer track, with clicks, typing and scrolling through the
input service (fake devices and a fake logind, as tests/e2e/test_input_service.py
has them; needs root), the wrong window shared, and the window closing; a monitor recording that ends in a bounded time, since KWin 5.27's
virtual backend never sends monitor pictures; and KWin's X11 windowed backend,
the one here whose pointer can be moved.

Measured times go to standard error at the end. With VESK_KEEP_FRAMES set to a
folder, a decoded frame of the window recording is kept there as a PNG."""

import json
import os
import re
import subprocess
import sys
import time
import unittest
import uuid

import desktopuser
import inputservice
from fake_input import BTN_LEFT
from kdeenv import Kde, missing_tools
from recording import (assert_interrupted_and_saved, decoded_frames, pointer_path, rgb_at,
                       spawn_recording, started, stop)
from schemas import read_event_log

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
BRACED_UUID = re.compile(r"^\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}$")
NOT_SHARED = ("No screen has been shared through the screen-cast portal yet: "
              "`permission --request` shows its dialog.")
NO_PICTURE = ("The recording could not start. The screen-cast portal delivered no picture of "
              "the screen.")
# portal-kde's bytes for {"outputs": ["0x0"], "windows": []}, as it wrote them back after
# restoring a grant of its own.
MONITOR_PAYLOAD = bytes.fromhex(
    "00000002"                                   # two entries
    "0000000e" "006f00750074007000750074" "0073"  # "outputs"
    "00000009" "00" "00000001"                   # a QVariantList of one
    "0000000a" "00" "00000006" "003000780030"    # the QString "0x0"
    "0000000e" "00770069006e0064006f0077" "0073"  # "windows"
    "0000000b" "00" "00000000")                  # an empty QStringList


TIMES = {}


def note(name, seconds):
    TIMES.setdefault(name, []).append(round(seconds, 3))


def colours(path):
    with open(path, "rb") as f:
        data = f.read()
    return {tuple(data[i:i + 3]) for i in range(0, len(data), 3)}


def start_cast(test, kde, types, token):
    """A portal session restored from the grant under the token: (client, start's answer),
    the three calls' times noted."""
    client = kde.cast_client(test)
    created = client.call("create")
    test.assertEqual(created["code"], 0, created)
    selected = client.call("select", types=types, restore_token=token)
    test.assertEqual(selected["code"], 0, selected)
    started = client.call("start", timeout=20)
    note("CreateSession", created["ms"] / 1000)
    note("SelectSources", selected["ms"] / 1000)
    note("Start", started["ms"] / 1000)
    return client, started


def listed_window(test, kde, title):
    """The recorder's `list` entry of the window with that title."""
    _, events, status, _ = kde.run_vesk("list")
    test.assertEqual(status, 0, events)
    found = [w for w in events[0]["windows"] if w["title"] == title]
    test.assertEqual(len(found), 1, events[0]["windows"])
    return found[0]


def record_window(test, kde, window, listed):
    """Grants the window as portal-kde keeps a grant, saves its token where the recorder
    keeps it, and starts `record --window` at 30 fps until "ready" and "started":
    (dir, process, reader)."""
    token = str(uuid.uuid4())
    kde.seed_window_grant(token, window["internalId"])
    kde.save_window_token(window["internalId"], token)
    out, proc, reader = spawn_recording(test, kde, kde.env(), "--window", str(listed["id"]),
                                        "--fps", "30")
    started(test, reader)
    return out, proc, reader


def save_frame_png(path, index, png):
    """One decoded frame of the video as a PNG, to look at."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-vf", f"select=eq(n\\,{index})",
                    "-frames:v", "1", png], check=True)


def port_params(kde, node, timeout=10):
    """The params of the stream's output port once a consumer has negotiated a format."""
    deadline = time.monotonic() + timeout
    while True:
        for o in kde.pw_objects():
            info = o.get("info") or {}
            params = info.get("params") or {}
            if (o["type"].endswith(":Port") and (info.get("props") or {}).get("node.id") == node
                    and params.get("Format")):
                return params
        if time.monotonic() > deadline:
            raise TimeoutError("no negotiated format on the stream's port")
        time.sleep(0.2)


@unittest.skipIf(missing_tools(), f"not installed: {missing_tools()}")
class KdePortalChecks(unittest.TestCase):
    def test_permission_and_list_show_kwins_outputs(self):
        for count in (1, 2):
            with self.subTest(outputs=count), Kde(width=1280 // count, height=800,
                                                  outputs=count) as kde:
                note("stack up (bus to portal)", kde.timings["total"])
                _, events, status, _ = kde.run_vesk("permission")
                self.assertEqual((status, events),
                                 (0, [{"event": "permission", "screen": False,
                                       "reason": NOT_SHARED}]))
                _, events, status, _ = kde.run_vesk("list")
                self.assertEqual(status, 0)
                outputs = kde.outputs()
                self.assertEqual(len(outputs), count)
                self.assertEqual(sorted((d["x"], d["y"], d["width"], d["height"], d["scale"])
                                        for d in events[0]["displays"]),
                                 sorted((o["x"], o["y"], o["width"], o["height"], o["scale"])
                                        for o in outputs))
                self.assertEqual([d["main"] for d in events[0]["displays"]].count(True), 1)
                # KWin describes its virtual outputs by a blank make and model: their names.
                self.assertEqual(sorted(d["name"] for d in events[0]["displays"]),
                                 sorted(o["name"] for o in outputs))
                self.assertEqual(events[0]["windows"], [])

    def test_list_shows_kwins_windows_frontmost_first_with_stable_ids(self):
        with Kde() as kde:
            back = kde.open_window(self, title="Back window", color="00ff00", size=(200, 150),
                                   at=(40, 40))
            front = kde.open_window(self, title="Front window", color="ff0000",
                                    size=(300, 200), at=(100, 80))
            canvas = kde.open_wayland_window(self, color="0000ff")
            began = time.monotonic()
            _, events, status, _ = kde.run_vesk("list")
            note("list with three windows", time.monotonic() - began)
            self.assertEqual(status, 0)
            windows = events[0]["windows"]
            by_title = {w["title"]: w for w in windows}
            # The last opened is in front.
            self.assertEqual([w["title"] for w in windows if w["title"] in
                              ("Back window", "Front window")], ["Front window", "Back window"])
            for title, kwin in (("Back window", back), ("Front window", front)):
                w, g = by_title[title], kwin["frameGeometry"]
                self.assertEqual((w["x"], w["y"], w["width"], w["height"]),
                                 (g["x"], g["y"], g["width"], g["height"]))
                self.assertEqual((w["app"], w["bundleId"]),
                                 (kwin["resourceClass"], kwin["resourceClass"]))
            native = [w for w in windows if w["app"] == canvas["resourceClass"]]
            self.assertEqual(len(native), 1, windows)
            self.assertEqual((native[0]["width"], native[0]["height"]), (1280, 800))
            self.assertEqual(len({w["id"] for w in windows}), len(windows))
            # The same ids in the next listing, for a later `record --window`.
            _, again, _, _ = kde.run_vesk("list")
            self.assertEqual(again[0]["windows"], windows)
            # KWin's scripts of ours are all unloaded again.
            self.assertEqual(kde.run_script(
                "deliver(1);")["values"], [1])

    def test_a_window_recording_through_a_seeded_grant_twice_in_one_session(self):
        with Kde() as kde:
            px, py = kde.cursor_pos()
            # Nothing moves KWin's pointer on this backend: the window is put under it.
            window = kde.open_window(self, title="Filmed window", color="ff0000",
                                     size=(320, 240), at=(px - 100, py - 60))
            g = window["frameGeometry"]
            self.assertTrue(g["x"] <= px < g["x"] + g["width"] and
                            g["y"] <= py < g["y"] + g["height"], (g, px, py))
            listed = listed_window(self, kde, "Filmed window")
            token = str(uuid.uuid4())
            kde.seed_window_grant(token, window["internalId"])
            path = kde.save_window_token(window["internalId"], token)
            for run in (1, 2):
                with self.subTest(run=run):
                    began = time.monotonic()
                    out, proc, reader = spawn_recording(self, kde, kde.env(), "--window",
                                                        str(listed["id"]), "--fps", "30")
                    events = started(self, reader)
                    note("window record until started", time.monotonic() - began)
                    self.assertIn({"event": "started", "fps": 30, "width": 320, "height": 240},
                                  events)
                    time.sleep(2)
                    done = stop(self, proc, reader)
                    video = os.path.join(out, "recording.mp4")
                    frames = decoded_frames(video, 320, 240)
                    self.assertEqual(len(frames), done["frames"])
                    self.assertGreaterEqual(len(frames), 45)
                    for i in (0, len(frames) // 2, len(frames) - 1):
                        for x, y in ((4, 4), (160, 120), (315, 4), (4, 235), (315, 235)):
                            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(
                                rgb_at(frames[i], 320, x, y), (255, 0, 0))),
                                f"frame {i} at {x},{y}: {rgb_at(frames[i], 320, x, y)}")
                    if run == 1 and os.environ.get("VESK_KEEP_FRAMES"):
                        save_frame_png(video, len(frames) // 2, os.path.join(
                            os.environ["VESK_KEEP_FRAMES"], "kde-window-frame.png"))
                    log = read_event_log(out)
                    # The pointer rests where KWin has it, in points of the filmed window.
                    self.assertEqual(pointer_path(log["pointer"]),
                                     [(px - g["x"], py - g["y"])])
                    print(f"\nrun {run}: {done['frames']} frames; pointer track "
                          f"{log['pointer'][:2]} ... ({len(log['pointer'])} samples)",
                          file=sys.stderr)
                    with open(path) as f:
                        self.assertRegex(f.read().strip(), UUID)

    @unittest.skipIf(inputservice.missing_tools(), f"missing: {inputservice.missing_tools()}")
    def test_clicks_typing_and_scrolling_through_the_input_service(self):
        desktopuser.ensure_user()
        devices = inputservice.fake_devices(self)
        keyboard, mouse = devices.add("keyboard"), devices.add("hires-mouse")
        with inputservice.FakeLogind() as logind, Kde() as kde, \
                inputservice.InputService(logind, devices.mountpoint) as service:
            logind.add_session("k1", desktopuser.USER, active=True)
            px, py = kde.cursor_pos()
            window = kde.open_window(self, title="Clicked window", color="ff0000",
                                     size=(320, 240), at=(px - 100, py - 60))
            g = window["frameGeometry"]
            listed = listed_window(self, kde, "Clicked window")
            token = str(uuid.uuid4())
            kde.seed_window_grant(token, window["internalId"])
            kde.save_window_token(window["internalId"], token)
            env = dict(kde.env(), VESK_INPUT_SOCKET=service.socket,
                       VESK_INPUT_DEVICES=devices.mountpoint)
            out, proc, reader = spawn_recording(self, kde, env, "--window", str(listed["id"]),
                                                "--fps", "30")
            started(self, reader)
            time.sleep(0.8)
            devices.button(mouse, BTN_LEFT, True)
            time.sleep(0.3)
            devices.button(mouse, BTN_LEFT, False)
            time.sleep(0.3)
            for _ in range(4):
                devices.key(keyboard)
                time.sleep(0.1)
            time.sleep(0.5)
            devices.wheel(mouse, -2)
            time.sleep(0.5)
            stop(self, proc, reader)
            log = read_event_log(out)
            self.assertEqual(log["capture"]["observedInput"],
                             {"pointer": True, "buttons": True, "keys": True, "wheel": True})
            self.assertEqual([a["type"] for a in log["actions"]], ["click", "type", "scroll"],
                             log["actions"])
            click = log["actions"][0]
            # At the pointer, in points of the filmed window.
            self.assertEqual((click["point"]["x"], click["point"]["y"]),
                             (px - g["x"], py - g["y"]))
            self.assertLess(abs(click["tUp"] - click["tDown"] - 300), 60, click)
            self.assertEqual(len(log["actions"][1]["keys"]), 4)
            print(f"\nKDE actions: {log['actions']}", file=sys.stderr)

    def test_a_native_wayland_windows_recording_shows_the_pointer_where_its_track_says(self):
        with Kde() as kde:
            canvas = kde.open_wayland_window(self, color="0000ff", marker="ffffff")
            px, py = kde.cursor_pos()
            _, events, _, _ = kde.run_vesk("list")
            listed, = [w for w in events[0]["windows"] if w["app"] == canvas["resourceClass"]]
            out, proc, reader = record_window(self, kde, canvas, listed)
            time.sleep(1.5)
            done = stop(self, proc, reader)
            video = os.path.join(out, "recording.mp4")
            frames = decoded_frames(video, 1280, 800)
            self.assertEqual(len(frames), done["frames"])
            track = pointer_path(read_event_log(out)["pointer"])
            self.assertEqual(track, [(px, py)])
            # The canvas's marker has its corner at the pointer: where the track says.
            x, y = (int(v) for v in track[0])
            last = frames[-1]
            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(rgb_at(last, 1280, 10, 10),
                                                                (0, 0, 255))))
            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(rgb_at(last, 1280, x + 4, y + 4),
                                                                (255, 255, 255))))
            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(rgb_at(last, 1280, x - 4, y - 4),
                                                                (0, 0, 255))))
            if os.environ.get("VESK_KEEP_FRAMES"):
                save_frame_png(video, len(frames) - 1, os.path.join(
                    os.environ["VESK_KEEP_FRAMES"], "kde-canvas-frame.png"))
            print(f"\ncanvas: {done['frames']} frames, pointer track {track}", file=sys.stderr)

    def test_another_window_shared_for_the_one_asked_fails_and_forgets_the_token(self):
        with Kde() as kde:
            asked = kde.open_window(self, title="Asked window", color="ff0000",
                                    size=(300, 200), at=(100, 80))
            other = kde.open_window(self, title="Other window", color="00ff00",
                                    size=(200, 150), at=(500, 300))
            listed = listed_window(self, kde, "Asked window")
            token = str(uuid.uuid4())
            # The grant is the other window's, as if the person had picked it.
            kde.seed_window_grant(token, other["internalId"])
            path = kde.save_window_token(asked["internalId"], token)
            _, events, status, _ = kde.run_vesk("record", "--window", str(listed["id"]),
                                                "--out", kde.out_dir(self), timeout=60)
            self.assertEqual(status, 1)
            self.assertEqual(events, [{
                "event": "error", "code": "start",
                "message": "The recording could not start. The screen-cast portal shares a "
                           f"200×150 picture, not window {listed['id']} (300×200), which was "
                           "asked for."}])
            self.assertFalse(os.path.exists(path))

    def test_the_filmed_window_closing_interrupts_with_a_whole_file(self):
        with Kde() as kde:
            window = kde.open_window(self, title="Closing window", color="ff0000",
                                     size=(320, 240), at=(100, 80))
            listed = listed_window(self, kde, "Closing window")
            out, proc, reader = record_window(self, kde, window, listed)
            time.sleep(1.5)
            kde.close_window(window["proc"])
            assert_interrupted_and_saved(self, proc, reader, out, "closed the session", 30)

    def test_kwin_scripts_answer_through_calldbus_and_list_windows(self):
        with Kde() as kde:
            got = kde.run_script('deliver(1); deliver("two"); deliver({a: [1, 2], b: null});',
                                 expect=3)
            self.assertEqual(got["values"], [1, "two", {"a": [1, 2], "b": None}])
            self.assertGreaterEqual(got["id"], 0)
            self.assertTrue(got["unloaded"])
            for step, ms in got["times_ms"].items():
                note(f"KWin script {step}", ms / 1000)

            window = kde.open_window(self, title="Vesk red", color="ff0000", size=(300, 200),
                                     at=(100, 80), wm_class=("vred", "VeskRed"))
            self.assertEqual(window["caption"], "Vesk red")
            # KWin keeps the class in lower case.
            self.assertEqual((window["resourceName"], window["resourceClass"]),
                             ("vred", "veskred"))
            self.assertEqual(window["pid"], window["proc"].pid)
            # No decoration plugin is installed: the frame is the client's area.
            self.assertEqual(window["frameGeometry"],
                             {"x": 100, "y": 80, "width": 300, "height": 200})
            self.assertRegex(window["internalId"], BRACED_UUID)
            self.assertTrue(window["normalWindow"])
            self.assertFalse(window["minimized"])
            self.assertGreater(window["windowId"], 0)
            self.assertEqual([w["internalId"] for w in kde.windows()], [window["internalId"]])
            self.assertEqual(kde.cursor_pos(), (640 - 1, 400 - 1))

    def test_a_seeded_monitor_grant_restores_without_the_chooser(self):
        with Kde() as kde:
            token = str(uuid.uuid4())
            payload = kde.seed_monitor_grant(token, "0x0")
            self.assertEqual(payload, MONITOR_PAYLOAD)
            client, started = start_cast(self, kde, 1, token)
            self.assertEqual(started["code"], 0, started)
            stream, = started["streams"]
            # KWin's monitor stream: its size, no position.
            self.assertEqual({k: v for k, v in stream.items() if k != "node"},
                             {"size": [1280, 800], "source_type": 1})
            self.assertRegex(started["restore_token"], UUID)
            # portal-kde hands the restored choice back; the portal keeps it under the
            # token, written by portal-kde itself: the same bytes.
            self.assertEqual(kde.grant(token)["data"], ["KDE", 1, payload.hex()])
            remote = client.call("remote")
            self.assertTrue(remote["socket"])
            note("OpenPipeWireRemote", remote["ms"] / 1000)
            client.call("close")

            # A grant of an output that is not there is not restored: the chooser would
            # ask, and it cannot load here (Start answers as if cancelled).
            elsewhere = str(uuid.uuid4())
            kde.seed_monitor_grant(elsewhere, "5000x0")
            _, refused = start_cast(self, kde, 1, elsewhere)
            self.assertEqual((refused["code"], refused["streams"]), (1, []))

    def test_a_seeded_window_grant_gives_a_window_stream_with_pictures(self):
        with Kde() as kde:
            window = kde.open_window(self, color="ff0000", size=(300, 200), at=(100, 80))
            token = str(uuid.uuid4())
            payload = kde.seed_window_grant(token, window["internalId"])
            client, started = start_cast(self, kde, 2, token)
            self.assertEqual(started["code"], 0, started)
            stream, = started["streams"]
            # A window stream's properties say neither size nor position.
            self.assertEqual(set(stream), {"node", "source_type"})
            self.assertEqual(stream["source_type"], 2)
            self.assertRegex(started["restore_token"], UUID)
            self.assertEqual(kde.grant(token)["data"], ["KDE", 1, payload.hex()])

            self.assertTrue(client.call("remote")["socket"])
            shot = client.call("frame", path=os.path.join(kde.shots, "window.rgb"))
            note("window stream: three pictures read", shot["seconds"])
            # Sized to the window, and nothing but the window.
            self.assertEqual((shot["width"], shot["height"], shot["format"]),
                             (300, 200, "BGRA"))
            self.assertEqual(colours(os.path.join(kde.shots, "window.rgb")), {(255, 0, 0)})

            # What PipeWire negotiated: shared memory, the pointer as metadata, damage,
            # and no crop region (the stream is the window).
            client.call("consume")
            params = port_params(kde, stream["node"])
            client.call("release")
            fmt, = params["Format"]
            self.assertEqual((fmt["size"], fmt["format"]),
                             ({"width": 300, "height": 200}, "BGRA"))
            metas = {m["type"] for m in params["Meta"]}
            self.assertTrue({"Header", "Cursor", "VideoDamage"} <= metas, metas)
            self.assertNotIn("VideoCrop", metas)
            buffers, = params["Buffers"]
            # dataType is a mask of SPA data types: 1 << 2, memfd.
            self.assertEqual((buffers["stride"], buffers["dataType"]), (1200, {"default": 4}))

            # The window going away ends the session.
            kde.close_window(window["proc"])
            closed = client.call("wait_event", timeout=10)["event"]
            self.assertEqual(closed["signal"], "Closed")

    def test_a_native_wayland_window_streams_too(self):
        with Kde() as kde:
            window = kde.open_wayland_window(self, color="0000ff", marker="ffffff")
            self.assertEqual((window["resourceClass"], window["resourceName"]),
                             ("vesk.pointer-canvas", "wl_pointer_canvas"))
            self.assertEqual(window["pid"], window["proc"].pid)
            self.assertNotIn("windowId", window)
            self.assertEqual(window["frameGeometry"],
                             {"x": 0, "y": 0, "width": 1280, "height": 800})
            token = str(uuid.uuid4())
            kde.seed_window_grant(token, window["internalId"])
            client, started = start_cast(self, kde, 2, token)
            self.assertEqual(started["code"], 0, started)
            self.assertEqual([s["source_type"] for s in started["streams"]], [2])
            client.call("remote")
            path = os.path.join(kde.shots, "canvas.rgb")
            shot = client.call("frame", path=path)
            self.assertEqual((shot["width"], shot["height"]), (1280, 800))
            with open(path, "rb") as f:
                frame = f.read()

            def at(x, y):
                i = (y * 1280 + x) * 3
                return tuple(frame[i:i + 3])
            # The canvas, and its marker where KWin's pointer rests.
            x, y = kde.cursor_pos()
            self.assertEqual(at(10, 10), (0, 0, 255))
            self.assertEqual(at(x + 4, y + 4), (255, 255, 255))

    def test_a_window_is_named_by_its_uuid_with_braces(self):
        with Kde() as kde:
            window = kde.open_window(self)
            token = str(uuid.uuid4())
            kde.seed_window_grant(token, window["internalId"].strip("{}"))
            _, started = start_cast(self, kde, 2, token)
            self.assertEqual((started["code"], started["streams"]), (1, []))
            # A grant that was not restored is gone from the permission store.
            self.assertIsNone(kde.grant(token))

    def test_portal_kde_restores_what_the_grant_holds_whatever_types_were_asked(self):
        with Kde() as kde:
            window = kde.open_window(self)
            monitor, windowed = str(uuid.uuid4()), str(uuid.uuid4())
            kde.seed_monitor_grant(monitor)
            kde.seed_window_grant(windowed, window["internalId"])
            # A monitor's grant asked for windows only, a window's for monitors only.
            for token, types, source_type in ((monitor, 2, 1), (windowed, 1, 2)):
                client, started = start_cast(self, kde, types, token)
                self.assertEqual(started["code"], 0, started)
                self.assertEqual([s["source_type"] for s in started["streams"]], [source_type])
                client.call("close")
            # One grant restored by two sessions at once: a stream each.
            first, one = start_cast(self, kde, 2, windowed)
            second, other = start_cast(self, kde, 2, windowed)
            self.assertEqual((one["code"], other["code"]), (0, 0))
            self.assertNotEqual(one["streams"][0]["node"], other["streams"][0]["node"])

    def test_a_monitor_recording_fails_in_bounded_time(self):
        with Kde() as kde:
            token = str(uuid.uuid4())
            kde.seed_monitor_grant(token, "0x0")
            output = kde.outputs()[0]["name"]
            self.assertEqual(output, "Virtual-0")
            path = kde.save_token(output, token)
            _, events, status, _ = kde.run_vesk("permission")
            self.assertEqual((status, events), (0, [{"event": "permission", "screen": True}]))

            out = kde.out_dir(self)
            began = time.monotonic()
            _, events, status, _ = kde.run_vesk("record", "--out", out, "--fps", "30",
                                                timeout=60)
            took = time.monotonic() - began
            note("monitor record until its error", took)
            self.assertEqual(events, [{"event": "error", "code": "start", "message": NO_PICTURE}])
            self.assertEqual(status, 1)
            self.assertGreaterEqual(took, 5)
            self.assertLess(took, 8)
            with open(path) as f:
                self.assertRegex(f.read().strip(), UUID)

    def test_kwins_x11_backend_moves_the_pointer_yet_sends_no_monitor_picture(self):
        with Kde(backend="x11") as kde:
            note("stack up on the X11 backend", kde.timings["total"])
            for x, y in ((10, 20), (333, 222), (1279, 799)):
                kde.move_pointer(x, y)
                deadline = time.monotonic() + 2
                while kde.cursor_pos() != (x, y) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(kde.cursor_pos(), (x, y))

            token = str(uuid.uuid4())
            kde.seed_monitor_grant(token, "0x0")
            output = kde.outputs()[0]["name"]
            self.assertEqual(output, "X11-0")
            kde.save_token(output, token)
            out = kde.out_dir(self)
            # The pointer keeps moving while the recorder waits for its first picture.
            proc = subprocess.Popen(
                kde.command("record", "--out", out, "--fps", "30"), env=kde.env(),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            began = time.monotonic()
            step = 0
            while proc.poll() is None and time.monotonic() - began < 30:
                step += 1
                kde.move_pointer(100 + step * 7 % 900, 100 + step * 3 % 500)
                time.sleep(0.1)
            out_text, _ = proc.communicate(timeout=30)
            took = time.monotonic() - began
            note("monitor record until its error, pointer moving (X11 backend)", took)
            self.assertEqual([json.loads(line) for line in out_text.decode().splitlines()],
                             [{"event": "error", "code": "start", "message": NO_PICTURE}])
            self.assertEqual(proc.returncode, 1)
            self.assertLess(took, 8)
            self.assertTrue(kde.alive("kwin"))


def tearDownModule():
    if TIMES:
        print("\nmeasured (seconds):", file=sys.stderr)
        for name, values in TIMES.items():
            print(f"  {name}: {values}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()

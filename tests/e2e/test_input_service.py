"""Clicks, typing and scrolling on Wayland through the input service, end to end.

Fake input devices (a FUSE mount: nodes 0440 root:input), a fake logind on a
private system bus, the service started on its socket as the system user
vesk-input of group input, and the recorder run as the desktop's user, who
cannot open the devices. Who is admitted and when the stream ends; on a
headless mutter, clicks at the injected places on the video's clock (a client
paints while the button is held, compared frame by frame), typing and
scrolling bursts, a removed device, a session switched away from mid-recording,
and recordings after that; on sway, the recorder reading the devices itself as
a member of input: typing and scrolling, no clicks (sway tells no one where the
pointer is); and without either, no actions and a note saying why."""

import grp
import os
import pwd
import subprocess
import time
import unittest

import desktopuser
import gnomeenv
import inputservice
import swayenv
from desktopservices import SYSTEM_PYTHON
from fake_input import BTN_LEFT, BTN_RIGHT, EV_KEY, EV_SYN, KEY_A, SYN_REPORT
from inputservice import FakeLogind, InputService, fake_devices
from recording import decoded_frames
from schemas import read_event_log
from xenv import BINARY, start_recorder

FPS = 30
FRAME_MS = 1000 / FPS
WIDTH, HEIGHT = 640, 360
ALL_SEEN = {"pointer": True, "buttons": True, "keys": True, "wheel": True}

# A client of the service: prints each line it is sent until the service hangs up.
CLIENT = ("import socket, sys\n"
          "s = socket.socket(socket.AF_UNIX)\n"
          "s.connect(sys.argv[1])\n"
          "for line in s.makefile('r'):\n"
          "    print(line.rstrip(), flush=True)\n")


def missing():
    return inputservice.missing_tools() + gnomeenv.missing_tools()


def connect_as_desktop_user(test, socket):
    """A client of the service run as the desktop's user; returns the process."""
    proc = subprocess.Popen(desktopuser.prefix() + [SYSTEM_PYTHON, "-c", CLIENT, socket],
                            stdout=subprocess.PIPE, text=True)
    test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
    return proc


def stop(test, proc, reader, events):
    proc.stdin.write(b"stop\n")
    proc.stdin.flush()
    events = events + reader.rest()
    test.assertEqual(proc.returncode, 0, events)
    test.assertEqual(events[-1]["event"], "done", events)
    return events


def of_type(log, kind):
    return [a for a in log["actions"] if a["type"] == kind]


def is_pressed_colour(frame, x=600, y=20):
    i = (y * WIDTH + x) * 3
    r, g, b = frame[i:i + 3]
    return r > 180 and b < 80


@unittest.skipIf(inputservice.missing_tools(), f"missing: {inputservice.missing_tools()}")
class AdmissionTest(unittest.TestCase):
    """Who the service streams to, against a fake logind."""

    def test_only_the_user_of_the_active_seat_session_is_streamed_to_until_it_goes_inactive(self):
        desktopuser.ensure_user()
        user = desktopuser.USER
        devices = fake_devices(self)
        keyboard = devices.add("keyboard")
        with FakeLogind() as logind, InputService(logind, devices.mountpoint) as service:
            # No session at all.
            refused = connect_as_desktop_user(self, service.socket).stdout.readline()
            self.assertRegex(refused, r"^vesk-input 1 refused user \d+ has no login session\.")

            # A session on no seat (ssh), then one in the background.
            logind.add_session("s1", user, active=True, seat="")
            self.assertIn("has no seat",
                          connect_as_desktop_user(self, service.socket).stdout.readline())
            logind.add_session("s2", user, active=False)
            self.assertIn("is not active",
                          connect_as_desktop_user(self, service.socket).stdout.readline())

            # A process in another user's session.
            logind.add_session("s3", "root", active=True, seat="seat1", holds_processes=False)
            logind.hold_processes_of(user, "s3")
            self.assertIn("belongs to another user",
                          connect_as_desktop_user(self, service.socket).stdout.readline())

            # Started by the user's service manager, outside any session: the user's
            # sessions count, and one of them is in front once s2 is switched to.
            logind.hold_processes_of(user, None)
            logind.set_active("s2", True)
            client = connect_as_desktop_user(self, service.socket)
            self.assertEqual(client.stdout.readline().strip(), "vesk-input 1 ok")
            devices.key(keyboard)  # the devices are open before the answer
            line = client.stdout.readline().split()
            self.assertEqual(line[1:], ["key"])
            now_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            self.assertLess(now_ns - int(line[0]), 2_000_000_000)  # the monotonic clock

            # Switched away from: the stream ends at once, with the reason.
            logind.set_active("s2", False)
            self.assertIn("closed the login session of user", client.stdout.readline())
            self.assertEqual(client.stdout.readline(), "")  # then it hangs up
            self.assertEqual(client.wait(timeout=5), 0)
            # Started by its socket, as systemd starts it.
            self.assertIn("Communication attempt", service.log_text())


@unittest.skipIf(missing(), f"missing: {missing()}")
class GnomeInputTest(unittest.TestCase):
    def test_clicks_typing_and_scrolling_in_recording_after_recording(self):
        desktopuser.ensure_user()
        devices = fake_devices(self)
        keyboard = devices.add("keyboard")
        mouse = devices.add("hires-mouse")
        with FakeLogind() as logind, gnomeenv.Gnome() as gnome, \
                InputService(logind, devices.mountpoint) as service:
            logind.add_session("c2", desktopuser.USER, active=True)
            pointer = gnome.pointer(self)
            gnome.canvas(self, color="0000ff", marker="ffffff", pressed="ff0000")
            time.sleep(0.5)
            pointer.move(20, 20)
            env = dict(gnome.env(), VESK_INPUT_SOCKET=service.socket,
                       VESK_INPUT_DEVICES=devices.mountpoint)

            def record():
                out = gnome.out_dir(self)
                proc, reader, events = start_recorder(
                    self, gnome.command("record", "--out", out, "--fps", str(FPS)), env)
                return out, proc, reader, events

            # 1. Two clicks, typing and scrolling.
            out, proc, reader, events = record()
            time.sleep(0.5)
            places = [(200, 100), (420, 250)]
            for x, y in places:
                pointer.move(x, y)
                time.sleep(0.3)
                # The service sees the device; the canvas sees mutter's button and paints.
                devices.button(mouse, BTN_LEFT, True)
                pointer.button(BTN_LEFT, True)
                time.sleep(0.4)
                devices.button(mouse, BTN_LEFT, False)
                pointer.button(BTN_LEFT, False)
                time.sleep(0.4)
            for _ in range(5):
                devices.key(keyboard)
                time.sleep(0.1)
            time.sleep(0.5)
            for _ in range(4):
                devices.wheel(mouse, 1)
                time.sleep(0.05)
            time.sleep(0.6)
            done = stop(self, proc, reader, events)[-1]
            log = read_event_log(out)
            self.assertEqual(log["capture"]["observedInput"], ALL_SEEN)
            clicks = of_type(log, "click")
            self.assertEqual([(c["button"], c["point"]["x"], c["point"]["y"]) for c in clicks],
                             [("left", x, y) for x, y in places], log["actions"])
            self.assertEqual(done["clicks"], 2)
            typing = of_type(log, "type")
            self.assertEqual(len(typing), 1, log["actions"])
            gaps = [b["t"] - a["t"] for a, b in zip(typing[0]["keys"], typing[0]["keys"][1:])]
            self.assertEqual(len(gaps), 4)
            self.assertTrue(all(80 <= g <= 200 for g in gaps), gaps)
            self.assertEqual(len(of_type(log, "scroll")), 1, log["actions"])
            self.assertGreater(typing[0]["tStart"], clicks[-1]["tUp"])
            self.assertGreater(of_type(log, "scroll")[0]["tStart"], typing[0]["tEnd"])

            # On the video's clock: the frames the canvas painted while the button was
            # held begin and end within two frames of each click's down and up.
            frames = decoded_frames(os.path.join(out, "recording.mp4"), WIDTH, HEIGHT)
            pressed = [is_pressed_colour(f) for f in frames]
            edges = [i for i in range(1, len(pressed)) if pressed[i] != pressed[i - 1]]
            self.assertEqual(len(edges), 4, edges)
            for click, (down, up) in zip(clicks, zip(edges[::2], edges[1::2])):
                self.assertLessEqual(abs(down * FRAME_MS - click["tDown"]), 2 * FRAME_MS + 5,
                                     (down, click))
                self.assertLessEqual(abs(up * FRAME_MS - click["tUp"]), 2 * FRAME_MS + 5,
                                     (up, click))

            # 2. A device unplugged with its button held releases it; then the session
            # is switched away from: what follows is not logged, the video goes on.
            out, proc, reader, events = record()
            second_mouse = devices.add("mouse")
            time.sleep(2.5)  # found by the service's next look at the folder
            pointer.move(300, 200)
            time.sleep(0.3)
            devices.button(second_mouse, BTN_RIGHT, True)
            time.sleep(0.3)
            devices.remove(second_mouse)
            time.sleep(0.3)
            for _ in range(4):
                devices.key(keyboard)
                time.sleep(0.1)
            time.sleep(0.3)
            logind.set_active("c2", False)
            time.sleep(0.3)
            for _ in range(4):
                devices.key(keyboard)
                time.sleep(0.1)
            devices.button(mouse, BTN_LEFT, True)
            devices.button(mouse, BTN_LEFT, False)
            time.sleep(0.3)
            stop(self, proc, reader, events)
            log = read_event_log(out)
            self.assertEqual(log["capture"]["observedInput"], ALL_SEEN)
            clicks = of_type(log, "click")
            self.assertEqual([(c["button"], c["point"]["x"], c["point"]["y"]) for c in clicks],
                             [("right", 300, 200)], log["actions"])
            self.assertLess(abs(clicks[0]["tUp"] - clicks[0]["tDown"] - 300), 100, clicks)
            typing = of_type(log, "type")
            self.assertEqual([len(t["keys"]) for t in typing], [4], log["actions"])

            # 3. While another session is in front, the service refuses and says why.
            out, proc, reader, events = record()
            time.sleep(0.3)
            for _ in range(4):
                devices.key(keyboard)
                time.sleep(0.05)
            stop(self, proc, reader, events)
            log = read_event_log(out)
            seen = log["capture"]["observedInput"]
            self.assertEqual((seen["pointer"], seen["buttons"], seen["keys"], seen["wheel"]),
                             (True, False, False, False))
            self.assertIn("The input service refused", seen["note"])
            self.assertIn("is not active", seen["note"])
            self.assertEqual(log["actions"], [])

            # 4. Back in front: the next recording logs again.
            logind.set_active("c2", True)
            out, proc, reader, events = record()
            time.sleep(0.3)
            for _ in range(3):
                devices.key(keyboard)
                time.sleep(0.05)
            time.sleep(0.3)
            stop(self, proc, reader, events)
            log = read_event_log(out)
            self.assertEqual(log["capture"]["observedInput"], ALL_SEEN)
            self.assertEqual([len(t["keys"]) for t in of_type(log, "type")], [3], log["actions"])


@unittest.skipIf(inputservice.missing_tools() + swayenv.missing_tools(),
                 f"missing: {inputservice.missing_tools() + swayenv.missing_tools()}")
class SwayInputTest(unittest.TestCase):
    def record(self, sway, groups, act, env_extra):
        """Records as the desktop's user with these supplementary groups; returns the log."""
        user = pwd.getpwnam(desktopuser.USER)
        out = desktopuser.user_dir(self)
        prefix = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                  "--groups=" + ",".join(str(g) for g in [user.pw_gid, *groups]), "--"]
        proc, reader, events = start_recorder(
            self, prefix + [self.binary, "record", "--out", out, "--fps", str(FPS)],
            dict(sway.env(), **env_extra))
        time.sleep(0.3)
        act()
        time.sleep(0.4)
        stop(self, proc, reader, events)
        return read_event_log(out)

    def test_a_member_of_input_reads_the_devices_itself_and_logs_typing_and_scrolling(self):
        desktopuser.ensure_user()
        devices = fake_devices(self)
        keyboard = devices.add("keyboard")
        mouse = devices.add("mouse")
        # A copy the desktop's user can run whatever the build folder's permissions.
        self.binary = os.path.join(desktopuser.user_dir(self), "vesk-capture")
        subprocess.run(["cp", BINARY, self.binary], check=True)
        desktopuser.give(self.binary)
        env = {"VESK_INPUT_SOCKET": "/nonexistent/input.sock",
               "VESK_INPUT_DEVICES": devices.mountpoint}

        def act():
            for _ in range(3):
                devices.key(keyboard)
                time.sleep(0.08)
            # A press lost in an overflow of the reader's queue still counts while the
            # key is held: after SYN_DROPPED the reader asks the device which keys are down.
            devices.emit(keyboard, (EV_KEY, KEY_A, 1))
            time.sleep(0.05)
            devices.drop(keyboard)
            time.sleep(0.05)
            devices.emit(keyboard, (EV_SYN, SYN_REPORT, 0))
            time.sleep(0.05)
            devices.emit(keyboard, (EV_KEY, KEY_A, 0), (EV_SYN, SYN_REPORT, 0))
            time.sleep(0.08)
            devices.button(mouse, BTN_LEFT, True)
            devices.button(mouse, BTN_LEFT, False)
            time.sleep(0.5)
            for _ in range(3):
                devices.wheel(mouse, -1)
                time.sleep(0.05)

        with swayenv.Sway(outputs=((640, 360, 1),)) as sway:
            log = self.record(sway, [inputservice.input_gid()], act, env)
            self.assertEqual(log["capture"]["observedInput"],
                             {"pointer": False, "buttons": True, "keys": True, "wheel": True})
            self.assertEqual([a["type"] for a in log["actions"]], ["type", "scroll"],
                             log["actions"])
            self.assertEqual(len(log["actions"][0]["keys"]), 4)

            # Neither the service nor access to the devices: nothing, and why.
            log = self.record(sway, [], act, env)
            seen = log["capture"]["observedInput"]
            self.assertEqual((seen["pointer"], seen["buttons"], seen["keys"], seen["wheel"]),
                             (False, False, False, False))
            self.assertIn("scripts/install-input-service", seen["note"])
            self.assertEqual(log["actions"], [])


if __name__ == "__main__":
    unittest.main()

"""X servers that refuse, never answer, or stop while a recording runs: every
command answers within a few seconds, says why in its message, and nothing
reaches standard error. Times are printed; the bounds asserted are generous
next to the design (3 s to open a display, 3 s of silence before a server is
taken as stopped, half a second before a stop cuts a capture held up by it)."""

import concurrent.futures
import contextlib
import json
import os
import signal
import subprocess
import time
import unittest

from fake_xserver import FakeXServer
from recording import Recording, probe
from xenv import BINARY, LineReader, XServer, base_env, fixture, temp_dir

# A bound for the tests, not the design's figure: loaded machines stay well inside it.
LIMIT = 15

PERMISSION_PREFIX = "Vesk needs the Screen Recording permission. "
XVFB_REFUSAL = "Authorization required, but no authorization protocol specified"


def timed_run(args, env):
    """(seconds, exit status, stdout, stderr) of one run of the binary."""
    start = time.monotonic()
    proc = subprocess.run([BINARY, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60)
    return time.monotonic() - start, proc.returncode, proc.stdout.decode(), proc.stderr.decode()


@contextlib.contextmanager
def stopped_xvfb():
    """A real Xvfb stopped with SIGSTOP: its sockets still take connections."""
    with XServer(320, 240) as x:
        x.proc.send_signal(signal.SIGSTOP)
        try:
            yield x
        finally:
            x.proc.send_signal(signal.SIGCONT)


def checked_commands(test, display, expected_message, env=None):
    """permission, list and record at once against the display: permission says
    false, list and record give the permission error with the expected message
    (a function of the message), each within LIMIT and with nothing on stderr."""
    env = env or base_env(display)
    out_dir = os.path.join(temp_dir(test), "rec")
    commands = {"permission": ["permission"], "list": ["list"],
                "record": ["record", "--out", out_dir]}
    with concurrent.futures.ThreadPoolExecutor(len(commands)) as pool:
        runs = {name: pool.submit(timed_run, args, env) for name, args in commands.items()}
    for name, run in runs.items():
        seconds, status, out, err = run.result()
        print(f"  {display} {name}: {seconds:.2f} s")
        with test.subTest(display=display, command=name):
            test.assertEqual(err, "")
            test.assertLess(seconds, LIMIT)
            if name == "permission":
                test.assertEqual(out, '{"event":"permission","screen":false}\n')
                test.assertEqual(status, 0)
                continue
            test.assertEqual(status, 1)
            lines = out.splitlines()
            test.assertEqual(len(lines), 1, out)
            event = json.loads(lines[0])
            test.assertEqual(event["code"], "permission")
            message = event["message"]
            test.assertTrue(message.startswith(PERMISSION_PREFIX), message)
            test.assertTrue(expected_message(message[len(PERMISSION_PREFIX):]), message)


class UnansweringServerTest(unittest.TestCase):
    """Every form of display name, and a server that stopped before the command ran."""

    FORMS = (":", "unix:", "127.0.0.1:")

    def test_a_server_that_never_answers_the_set_up(self):
        for form in self.FORMS:
            with FakeXServer("silent", form) as server:
                checked_commands(self, server.display, lambda m: m == (
                    f"The X display {server.display} could not be opened: the server did not answer the "
                    "connection set-up in time."))

    def test_a_stopped_xvfb(self):
        with stopped_xvfb() as x:
            checked_commands(self, x.display, lambda m: m == (
                f"The X display {x.display} could not be opened: the server did not answer the "
                "connection set-up in time."))

    def test_a_server_that_stops_answering_after_the_set_up(self):
        for form in self.FORMS:
            with FakeXServer("mute", form) as server:
                checked_commands(self, server.display, lambda m: m.startswith(
                    "The connection to the X display was lost: the X server stopped answering "))


class RefusingServerTest(unittest.TestCase):
    def test_the_reason_goes_into_the_message(self):
        # As Xvfb says it, with its line break, which the message leaves out.
        for form in UnansweringServerTest.FORMS:
            with FakeXServer("refuse", form, reason=XVFB_REFUSAL + "\n") as server:
                checked_commands(self, server.display, lambda m: m == (
                    f"The X display {server.display} could not be opened: the server refused the connection "
                    f"({XVFB_REFUSAL})."))

    def test_xvfb_with_an_authority_file(self):
        """A real server that wants a cookie: refused without it, with its reason;
        granted with the cookie in XAUTHORITY, found the way libxcb finds it."""
        folder = temp_dir(self)
        authority = os.path.join(folder, "Xauthority")
        cookie = os.urandom(16).hex()
        xauth = ["xauth", "-q", "-f", authority, "add"]
        # The server takes every cookie of the file; clients look theirs up by display.
        subprocess.run([*xauth, ":0", "MIT-MAGIC-COOKIE-1", cookie], check=True,
                       capture_output=True)
        with XServer(320, 240, extra_args=["-auth", authority]) as x:
            subprocess.run([*xauth, x.display, "MIT-MAGIC-COOKIE-1", cookie], check=True,
                           capture_output=True)
            without = dict(x.env(), XAUTHORITY=os.path.join(folder, "none"))
            checked_commands(self, x.display, lambda m: m == (
                f"The X display {x.display} could not be opened: the server refused the "
                f"connection ({XVFB_REFUSAL})."), env=without)

            granted = dict(x.env(), XAUTHORITY=authority)
            _, status, out, err = timed_run(["permission"], granted)
            self.assertEqual((out, status, err), ('{"event":"permission","screen":true}\n', 0, ""))
            _, status, out, err = timed_run(["list"], granted)
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(out.startswith('{"displays":[{'), out)


class StoppedWhileRecordingTest(unittest.TestCase):
    """The X server is stopped (SIGSTOP) while a recording films changing content."""

    def start_recording(self, x):
        scene = subprocess.Popen([fixture("demo_scene"), "--fps", "30"], env=x.env(),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (scene.kill(), scene.wait(), scene.stdout.close()))
        LineReader(scene).next(timeout=30)
        out = os.path.join(temp_dir(self), "rec")
        rec = Recording(self, x, out, "--fps", "30")
        rec.wait_for("ready")
        rec.wait_for("started")
        time.sleep(1.0)
        return rec, out

    def stop_server(self, x):
        x.proc.send_signal(signal.SIGSTOP)
        # SIGKILL (XServer's end) ends a stopped process too; this lets it run first.
        self.addCleanup(lambda: x.proc.poll() is None and x.proc.send_signal(signal.SIGCONT))
        return time.monotonic()

    def check_saved(self, rec, out, events, status):
        self.assertEqual(status, 0)
        self.assertEqual(rec.names()[-1], "done")
        self.assertEqual(rec.names().count("done"), 1)
        video = probe(os.path.join(out, "recording.mp4"))
        self.assertEqual(video["codec_name"], "h264")
        self.assertEqual((video["width"], video["height"]), (640, 480))
        self.assertEqual(int(video["nb_read_frames"]), events[-1]["frames"])
        self.assertGreaterEqual(events[-1]["frames"], 10)
        self.assertTrue(os.path.exists(os.path.join(out, "events.json")))

    def test_interrupted_then_saved(self):
        with XServer(640, 480) as x:
            rec, out = self.start_recording(x)
            stopped = self.stop_server(x)
            interrupted = rec.wait_for("interrupted", timeout=LIMIT)
            print(f"  server stopped -> interrupted: {time.monotonic() - stopped:.2f} s")
            self.assertTrue(interrupted["message"].startswith(
                "The connection to the X display was lost: the X server stopped answering "),
                interrupted)
            events, status = rec.finish(timeout=LIMIT)  # stderr stays empty
            self.check_saved(rec, out, events, status)

    def test_stop_is_honoured_while_the_server_stays_stopped(self):
        with XServer(640, 480) as x:
            out = os.path.join(temp_dir(self), "rec")
            rec = Recording(self, x, out, "--fps", "10")
            rec.wait_for("ready")
            rec.wait_for("started")
            time.sleep(1.0)
            # A change the capture has been told of but not yet grabbed: its next
            # grab (within a tenth of a second) waits on the stopped server, as
            # does the input polling.
            x.run("xsetroot", "-solid", "red")
            self.stop_server(x)
            time.sleep(0.2)
            asked = time.monotonic()
            rec.stop()
            events, status = rec.finish(timeout=LIMIT)
            print(f"  stop -> done with the server stopped: {time.monotonic() - asked:.2f} s "
                  f"(events: {rec.names()})")
            self.check_saved(rec, out, events, status)


if __name__ == "__main__":
    unittest.main(verbosity=2)

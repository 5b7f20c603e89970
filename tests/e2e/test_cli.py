"""The front door: usage errors, permission refused where there is no screen,
and stop requests with real pipes and real signals. Permission granted by a
real server is checked on every backend in test_every_backend.py."""

import signal
import subprocess
import time
import unittest

from xenv import LineReader, base_env, driver, run_vesk

USAGE = '{"code":"usage","event":"error","message":"vesk-capture permission | list | record"}\n'


class UsageTest(unittest.TestCase):
    def test_no_arguments(self):
        out, _, status, err = run_vesk()
        self.assertEqual(out, USAGE)
        self.assertEqual(status, 1)
        self.assertEqual(err, "")

    def test_unknown_commands(self):
        for words, word in ((["foo", "--out", "x"], "foo"), (["Record"], "Record"),
                            (["list/x"], "list/x")):
            with self.subTest(words=words):
                out, _, status, err = run_vesk(*words)
                expected = ('{"code":"usage","event":"error","message":"Unknown command '
                            + word.replace("/", "\\/") + '"}\n')
                self.assertEqual(out, expected)
                self.assertEqual(status, 1)
                self.assertEqual(err, "")


class PermissionTest(unittest.TestCase):
    def test_refused_without_a_display(self):
        cases = {
            "no display": base_env(),
            "display that does not exist": base_env(":987"),
            "wayland session": dict(base_env(), WAYLAND_DISPLAY="wayland-0",
                                    XDG_SESSION_TYPE="wayland"),
        }
        for name, env in cases.items():
            for words in (["permission"], ["permission", "--request"]):
                with self.subTest(case=name, words=words):
                    out, _, status, err = run_vesk(*words, env=env)
                    self.assertEqual(out, '{"event":"permission","screen":false}\n')
                    self.assertEqual(status, 0)
                    self.assertEqual(err, "")


class StopRequestsTest(unittest.TestCase):
    """The stop-request stream, driven through a small program that prints
    every reason it reads as one line."""

    def start(self, stdin=subprocess.PIPE, delay_first_read=0.0):
        args = [driver("stop_requests_driver")]
        if delay_first_read:
            args.append(str(delay_first_read))
        proc = subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=base_env())
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        reader = LineReader(proc)
        self.assertEqual(reader.next(), {"event": "installed"})
        return proc, reader

    def test_stop_lines(self):
        proc, reader = self.start()
        proc.stdin.write(b"STOP\nStop\nstop now\n\t stop \r\n")
        proc.stdin.flush()
        self.assertEqual(reader.next(), {"event": "reason", "reason": "stop"})
        # After "stop" the reader is done: closing input adds nothing.
        proc.stdin.close()
        proc.send_signal(signal.SIGINT)
        self.assertEqual(reader.next(), {"event": "reason", "reason": "signal"})

    def test_end_of_input(self):
        proc, reader = self.start(stdin=subprocess.DEVNULL)
        self.assertEqual(reader.next(), {"event": "reason", "reason": "eof"})

    def test_signals_never_end_the_process(self):
        proc, reader = self.start()
        for sig in (signal.SIGINT, signal.SIGINT, signal.SIGTERM, signal.SIGTERM):
            proc.send_signal(sig)
            self.assertEqual(reader.next(), {"event": "reason", "reason": "signal"})
        self.assertIsNone(proc.poll())
        proc.stdin.close()
        self.assertEqual(reader.next(), {"event": "reason", "reason": "eof"})

    def test_reasons_before_the_first_read_keep_their_order(self):
        proc, reader = self.start(delay_first_read=1.0)
        proc.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        proc.stdin.write(b"stop\n")
        proc.stdin.flush()
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        got = [reader.next()["reason"] for _ in range(3)]
        self.assertEqual(got, ["signal", "stop", "signal"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""record with content filters, end to end: a window capture shows only the
window's application, whatever lies on top of it, and windows the application
opens while it records. Checked on decoded frames. --exclude-pid, honoured
here and refused where a server cannot honour it, is in test_every_backend.py."""

import os
import subprocess
import time
import unittest

from recording import Recording, close_to, frame_pixel
from xenv import LineReader, XServer, fixture, temp_dir

FPS = 30
RED, GREEN = (255, 0, 0), (0, 255, 0)
TOLERANCE = 24


def start_app(test, x, *args):
    """One fixture client (one application); returns its process and window ids."""
    proc = subprocess.Popen([fixture("fixture_window"), *args], env=x.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
    reader = LineReader(proc)
    return proc, [reader.next(timeout=30) for _ in range(1 + args.count("--window"))]


def record(test, x, *args, during=None, seconds=0.6):
    """Records until `seconds` after "started", calling during() first; returns
    the video's path and the "done" event."""
    out = os.path.join(temp_dir(test), "rec")
    rec = Recording(test, x, out, "--fps", str(FPS), *args)
    rec.wait_for("started")
    if during:
        during()
    time.sleep(seconds)
    rec.stop()
    events, status = rec.finish()
    test.assertEqual(status, 0, events)
    return os.path.join(out, "recording.mp4"), events[-1]


class RecordFilterTest(unittest.TestCase):
    def assert_pixel(self, video, seconds, point, colour):
        got = frame_pixel(video, seconds, *point)
        self.assertTrue(close_to(got, colour, TOLERANCE), f"{got} at {point}, {seconds} s; want {colour}")

    def test_window_capture_shows_the_window_under_another_application(self):
        """A (red) has its right half under B (blue), with and without a
        window manager framing both."""
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager), \
                    XServer(640, 480, window_manager=window_manager) as x:
                _, (a,) = start_app(self, x, "--title", "A", "--at", "100", "100",
                                    "--size", "200", "200", "--color", "ff0000")
                start_app(self, x, "--title", "B", "--at", "200", "100", "--size", "200", "200",
                          "--color", "0000ff")
                video, _ = record(self, x, "--window", str(a))
                # The video starts at A's frame; its lower right part lies under B.
                for point in ((150, 150), (190, 170), (50, 150)):
                    self.assert_pixel(video, 0.1, point, RED)

    def test_every_window_of_the_application_and_no_other(self):
        with XServer(640, 480) as x:
            _, (big, _) = start_app(self, x, "--at", "100", "100", "--size", "400", "300",
                                    "--color", "ff0000", "--window", "--at", "150", "150",
                                    "--size", "100", "100", "--color", "00ff00")
            start_app(self, x, "--at", "350", "150", "--size", "100", "100", "--color", "0000ff")
            video, _ = record(self, x, "--window", str(big))
            self.assert_pixel(video, 0.1, (100, 100), GREEN)  # its second window
            self.assert_pixel(video, 0.1, (300, 100), RED)    # under the other application's

    def test_a_window_the_application_opens_while_recording_appears(self):
        with XServer(640, 480) as x:
            # The second window stays unmapped until the test maps it.
            _, (big, late) = start_app(self, x, "--at", "100", "100", "--size", "400", "300",
                                       "--color", "ff0000", "--window", "--at", "150", "150",
                                       "--size", "100", "100", "--color", "00ff00",
                                       "--map-after", "3600")
            video, done = record(self, x, "--window", str(big),
                                 during=lambda: (time.sleep(0.3), x.run("xdotool", "windowmap", str(late))),
                                 seconds=1.2)
            self.assert_pixel(video, 0.1, (100, 100), RED)
            last = (done["frames"] - 3) / FPS
            self.assert_pixel(video, last, (100, 100), GREEN)


if __name__ == "__main__":
    unittest.main(verbosity=2)

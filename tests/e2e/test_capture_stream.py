"""The X11 capture stream on a real Xvfb, run by the capture driver: pictures
hold what X clients drew, at the right place and size; nothing changing gives
idle buffers; a lost display ends the stream once, through the delegate."""

import json
import subprocess
import time
import unittest

from xenv import XServer, LineReader, driver, fixture

BACKGROUND = (0x20, 0x20, 0x20)
BLUE = (0xcc, 0x66, 0x33)    # B, G, R of the colour 3366cc
ORANGE = (0x00, 0x80, 0xff)  # ff8000
GREEN = (0x40, 0xc0, 0x20)   # 20c040


def start_windows(test, x, *args):
    """Starts the fixture client and waits until its windows are mapped; returns the
    process, with the windows' ids in window_ids."""
    proc = subprocess.Popen([fixture("fixture_window"), *args], env=x.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
    reader = LineReader(proc)
    proc.window_ids = [reader.next(timeout=30) for _ in range(1 + args.count("--window"))]
    return proc


def background(test, x):
    """A window over the whole screen in a known colour, under everything started later."""
    start_windows(test, x, "--at", "0", "0", "--size", str(x.width), str(x.height),
                  "--color", "202020")


def start_driver(test, x, *args):
    """Starts the driver and returns once its timed capture runs."""
    # Anything on standard error breaks the JSON lines and fails the test, with the text shown.
    proc = subprocess.Popen([driver("capture_stream_driver"), *args], env=x.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    reader = LineReader(proc)
    first = reader.next(timeout=60)
    test.assertEqual(first["event"], "capturing", first)
    return proc, reader


def captured(test, proc, reader):
    """The driver's report once it has ended."""
    lines = reader.rest(timeout=120)
    test.assertEqual(proc.returncode, 0)
    test.assertEqual(len(lines), 1, lines)
    report = lines[0]
    test.assertEqual(report["event"], "captured")
    test.assertEqual(report["errorCalls"], 0, report["errorMessage"])
    test.assertIsNone(report["stopError"])
    test.assertTrue(report["increasing"], "presentation times must grow")
    test.assertTrue(report["strideOk"])
    return report


def run_driver(test, x, *args):
    return captured(test, *start_driver(test, x, *args))


def assert_colour(test, got, want, tolerance=0):
    """got is [B, G, R, padding] from the driver; want is (B, G, R)."""
    test.assertIsNotNone(got)
    for value, expected in zip(got[:3], want):
        test.assertLessEqual(abs(value - expected), tolerance, (got, want))


class CaptureStreamTest(unittest.TestCase):
    def test_pictures_show_the_windows_and_nothing_changing_is_idle(self):
        with XServer(1280, 720) as x:
            background(self, x)
            start_windows(self, x, "--at", "100", "80", "--size", "320", "240", "--color", "3366cc",
                          "--window", "--at", "600", "300", "--size", "200", "100", "--color", "ff8000")
            # The pointer rests on the blue window. Xvfb draws it into its frame
            # buffer once the root has a cursor; it must not be in the picture.
            x.run("xsetroot", "-cursor_name", "left_ptr")
            x.run("xdotool", "mousemove", "200", "150")
            report = run_driver(self, x, "--seconds", "1.5", "--fps", "30",
                                "--probe", "100", "80", "--probe", "419", "319", "--probe", "99", "80",
                                "--probe", "700", "350", "--probe", "1279", "719",
                                "--probe", "202", "152", "--probe", "200", "155", "--probe", "201", "158",
                                "--probe", "205", "160")
            self.assertEqual((report["width"], report["height"]), (1280, 720))
            # One picture, then idle buffers only: nothing moved.
            self.assertEqual(report["pictures"], 1)
            self.assertGreaterEqual(report["idle"], 10)
            for picture in ("first", "last"):
                inside, corner, outside, orange, far, *under_pointer = report[picture]
                assert_colour(self, inside, BLUE)
                assert_colour(self, corner, BLUE)
                assert_colour(self, outside, BACKGROUND)
                assert_colour(self, orange, ORANGE)
                assert_colour(self, far, BACKGROUND)
                for pixel in under_pointer:
                    assert_colour(self, pixel, BLUE)

    def test_a_change_on_screen_is_a_new_picture(self):
        with XServer(1280, 720) as x:
            background(self, x)
            start_windows(self, x, "--at", "100", "80", "--size", "320", "240", "--color", "3366cc")
            proc, reader = start_driver(self, x, "--seconds", "3", "--fps", "30", "--probe", "200", "200")
            time.sleep(0.5)
            start_windows(self, x, "--at", "150", "150", "--size", "100", "100", "--color", "20c040")
            report = captured(self, proc, reader)
            assert_colour(self, report["first"][0], BLUE)
            assert_colour(self, report["last"][0], GREEN)
            # A few pictures while the new window came up, idle before and after.
            self.assertGreaterEqual(report["pictures"], 2)
            self.assertLess(report["pictures"], 10)
            self.assertGreaterEqual(report["idle"], 20)

    def test_a_source_rectangle_films_that_part_of_its_display(self):
        with XServer(2560, 720) as x:
            x.run("xrandr", "--setmonitor", "Left", "1280/338x720/190+0+0", "screen")
            x.run("xrandr", "--setmonitor", "Right", "1280/338x720/190+1280+0", "none")
            background(self, x)
            # On the right display at 200,100 of its own.
            start_windows(self, x, "--at", "1480", "100", "--size", "100", "100", "--color", "3366cc")
            report = run_driver(self, x, "--display-at", "1300", "10", "--source", "150", "50", "400", "300",
                                "--seconds", "0.3", "--probe", "50", "50", "--probe", "149", "149",
                                "--probe", "49", "50", "--probe", "150", "150", "--probe", "0", "0",
                                "--probe", "399", "299")
            self.assertEqual((report["width"], report["height"]), (400, 300))
            inside, corner, left, below, origin, far = report["last"]
            assert_colour(self, inside, BLUE)
            assert_colour(self, corner, BLUE)
            assert_colour(self, left, BACKGROUND)
            assert_colour(self, below, BACKGROUND)
            assert_colour(self, origin, BACKGROUND)
            assert_colour(self, far, BACKGROUND)

    def test_a_display_over_the_pixel_cap_is_scaled_to_the_picture_size(self):
        with XServer(5120, 2880) as x:
            background(self, x)
            start_windows(self, x, "--at", "2560", "1440", "--size", "1280", "720", "--color", "3366cc")
            # 4046 / 5120 = 2276 / 2880 = 0.79: the window spans 2023…3034 × 1138…1707.
            report = run_driver(self, x, "--size", "4046", "2276", "--seconds", "0.5",
                                "--probe", "2100", "1200", "--probe", "3000", "1690",
                                "--probe", "2000", "1100", "--probe", "3060", "1730",
                                "--probe", "4045", "2275")
            self.assertEqual((report["width"], report["height"]), (4046, 2276))
            self.assertEqual(report["pictures"], 1)
            near, far, before, after, corner = report["last"]
            assert_colour(self, near, BLUE, tolerance=2)
            assert_colour(self, far, BLUE, tolerance=2)
            assert_colour(self, before, BACKGROUND, tolerance=2)
            assert_colour(self, after, BACKGROUND, tolerance=2)
            assert_colour(self, corner, BACKGROUND, tolerance=2)

    def test_without_mit_shm_plain_grabs_give_the_same_pictures(self):
        with XServer(1280, 720, extra_args=("-extension", "MIT-SHM")) as x:
            self.assertNotIn("MIT-SHM", x.run("xdpyinfo", "-queryExtensions").stdout)
            background(self, x)
            start_windows(self, x, "--at", "100", "80", "--size", "320", "240", "--color", "3366cc")
            cases = {
                "as the screen": (("--probe", "100", "80", "--probe", "99", "79"), (1280, 720)),
                "scaled to half": (("--size", "640", "360", "--probe", "100", "80", "--probe", "40", "30"),
                                   (640, 360)),
            }
            for name, (args, size) in cases.items():
                with self.subTest(case=name):
                    report = run_driver(self, x, "--seconds", "0.5", *args)
                    self.assertEqual((report["width"], report["height"]), size)
                    self.assertEqual(report["pictures"], 1)
                    self.assertGreater(report["idle"], 0)
                    inside, outside = report["last"]
                    assert_colour(self, inside, BLUE, tolerance=2)
                    assert_colour(self, outside, BACKGROUND, tolerance=2)

    def test_without_damage_every_grab_is_a_picture(self):
        # Nothing tells a still screen from a changing one: no idle buffers.
        with XServer(640, 480, extra_args=("-extension", "DAMAGE")) as x:
            self.assertNotIn("DAMAGE", x.run("xdpyinfo", "-queryExtensions").stdout)
            background(self, x)
            report = run_driver(self, x, "--seconds", "1", "--fps", "30", "--probe", "10", "10")
            self.assertEqual(report["idle"], 0)
            self.assertGreaterEqual(report["pictures"], 5)
            assert_colour(self, report["last"][0], BACKGROUND)

    def test_every_held_picture_keeps_its_place_and_then_grabs_are_skipped(self):
        with XServer(1280, 720) as x:
            scene = subprocess.Popen([fixture("demo_scene"), "--fps", "60"], env=x.env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: (scene.kill(), scene.wait(), scene.stdout.close()))
            LineReader(scene).next(timeout=30)
            for depth in (2, 6):
                with self.subTest(queue_depth=depth):
                    report = run_driver(self, x, "--hold-all", "--queue-depth", str(depth),
                                        "--seconds", "1", "--fps", "30")
                    self.assertEqual(report["pictures"], depth)

    def test_a_stop_right_after_start_always_has_the_first_picture(self):
        with XServer(1280, 720) as x:
            background(self, x)
            report = run_driver(self, x, "--starts", "20", "--seconds", "0")
            self.assertGreaterEqual(report["fewestPicturesPerStart"], 1)
            self.assertGreaterEqual(report["pictures"], 1)

    def test_losing_the_display_calls_the_error_callback_once(self):
        for name, extra in (("stopped later", ()), ("stopped from the callback", ("--stop-in-callback",))):
            with self.subTest(case=name), XServer(640, 480) as x:
                background(self, x)
                proc, reader = start_driver(self, x, "--until-error", "30", "--fps", "60", *extra)
                time.sleep(0.3)
                x.kill()
                lines = reader.rest(timeout=60)
                self.assertEqual(proc.returncode, 0)
                report = lines[-1]
                self.assertEqual(report["errorCalls"], 1)
                message = report["errorMessage"]
                self.assertTrue(message.startswith("The connection to the X display was lost"), message)
                # A stop after the end, from anywhere, reports how it ended.
                self.assertEqual(report["stopError"], message)
                if extra:
                    self.assertEqual(report["stopInCallbackError"], message)
                self.assertEqual(report["pictures"], 1)

    def test_a_capture_that_cannot_start_says_why(self):
        with XServer(640, 480) as x:
            cases = {
                "display gone": (("--start-on", ":987"), "The X display :987 could not be opened: "),
                "area off the display": (("--source", "700", "0", "100", "100"),
                                         "The area to film is not on the X screen."),
                "no picture size": (("--size", "0", "480"), "A picture of 0 × 480 pixels cannot be captured."),
            }
            for name, (args, message) in cases.items():
                with self.subTest(case=name):
                    proc = subprocess.run([driver("capture_stream_driver"), *args], env=x.env(),
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(proc.stderr, "")
                    event = json.loads(proc.stdout)
                    self.assertEqual(event["event"], "start-failed")
                    self.assertTrue(event["message"].startswith(message), event["message"])

    def test_filters_that_pick_applications_paint_only_their_windows(self):
        """The chosen window (blue) has its right half under another
        application's window (orange); the background window is a third."""
        with XServer(1280, 720) as x:
            background(self, x)
            chosen = start_windows(self, x, "--at", "100", "80", "--size", "200", "200",
                                   "--color", "3366cc")
            other = start_windows(self, x, "--at", "200", "80", "--size", "200", "200",
                                  "--color", "ff8000")
            black = (0, 0, 0)
            probes = ("--probe", "150", "150", "--probe", "250", "150", "--probe", "350", "150",
                      "--probe", "10", "10")
            cases = {
                # Only the chosen application's window, on black, covered parts included.
                "including": (("--including", str(chosen.pid)), (BLUE, BLUE, black, black)),
                # Whatever lies under the other application's window.
                "excluding": (("--excluding", str(other.pid)), (BLUE, BLUE, BACKGROUND, BACKGROUND)),
                "neither": ((), (BLUE, ORANGE, ORANGE, BACKGROUND)),
            }
            for name, (args, colours) in cases.items():
                with self.subTest(case=name):
                    report = run_driver(self, x, *args, "--seconds", "0.3", *probes)
                    self.assertEqual(report["filterApplications"], 1 if args else 0)
                    for picture in ("first", "last"):
                        for got, want in zip(report[picture], colours):
                            assert_colour(self, got, want)

    def test_without_composite_only_filters_that_paint_windows_fail(self):
        with XServer(640, 480, extra_args=("-extension", "Composite")) as x:
            chosen = start_windows(self, x, "--at", "100", "80", "--size", "200", "200",
                                   "--color", "3366cc")
            proc = subprocess.run([driver("capture_stream_driver"), "--including", str(chosen.pid)],
                                  env=x.env(), capture_output=True, text=True, timeout=60)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            event = json.loads(proc.stdout)
            self.assertEqual(event["event"], "start-failed")
            self.assertTrue(event["message"].startswith("The X server has no Composite extension"),
                            event["message"])
            # Excluding an application that shows no window films the screen as it is.
            report = run_driver(self, x, "--excluding", "999999", "--seconds", "0.3",
                                "--probe", "150", "150")
            self.assertEqual(report["filterApplications"], 0)
            assert_colour(self, report["last"][0], BLUE)

    def test_a_filtered_capture_follows_a_window_that_moves(self):
        with XServer(640, 480) as x:
            chosen = start_windows(self, x, "--at", "100", "80", "--size", "100", "100",
                                   "--color", "3366cc")
            proc, reader = start_driver(self, x, "--including", str(chosen.pid), "--seconds", "3",
                                        "--probe", "150", "130", "--probe", "450", "330")
            time.sleep(0.5)
            x.run("xdotool", "windowmove", str(chosen.window_ids[0]), "400", "280")
            report = captured(self, proc, reader)
            first_place, first_far = report["first"]
            last_place, last_far = report["last"]
            assert_colour(self, first_place, BLUE)
            assert_colour(self, first_far, (0, 0, 0))
            assert_colour(self, last_place, (0, 0, 0))
            assert_colour(self, last_far, BLUE)


if __name__ == "__main__":
    unittest.main(verbosity=2)

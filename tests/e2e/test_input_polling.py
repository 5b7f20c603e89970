"""Input polling on a real X server: pointer moves, clicks, typing and wheel
scrolls made with xdotool arrive in the polling lists with the host-clock
times at which they happened and positions relative to the origin."""

import subprocess
import time
import unittest

from xenv import XServer, LineReader, driver

ORIGIN = (100, 50)
# How long after an action's xdotool returned its tick may come, on a loaded machine.
SLACK = 0.5


class InputPollingTest(unittest.TestCase):
    def setUp(self):
        self.x = XServer(800, 600)
        self.x.__enter__()
        self.addCleanup(self.x.kill)

    def start_polling(self):
        proc = subprocess.Popen([driver("input_polling_driver"), *map(str, ORIGIN)],
                                env=self.x.env(), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        reader = LineReader(proc)
        self.assertEqual(reader.next(), {"event": "polling"})
        return proc, reader

    def stop_polling(self, proc, reader):
        proc.stdin.write(b"stop\n")
        proc.stdin.flush()
        lists = reader.next()
        self.assertEqual(lists["event"], "lists")
        self.assertEqual(proc.wait(timeout=10), 0)
        return lists

    def timed(self, *command):
        """Runs one xdotool command; returns the host-clock span it took."""
        before = time.monotonic()
        self.x.run("xdotool", *command)
        return before, time.monotonic()

    def assertWithin(self, t, span):
        before, after = span
        self.assertGreaterEqual(t, before)
        self.assertLessEqual(t, after + SLACK)

    def test_moves_clicks_keys_and_scrolls(self):
        self.x.run("xdotool", "mousemove", "10", "20")
        self.x.run("xdotool", "type", "zz")  # before the baseline: never counted
        proc, reader = self.start_polling()

        time.sleep(0.1)
        move = self.timed("mousemove", "300", "200")
        time.sleep(0.1)
        left_down = self.timed("mousedown", "1")
        time.sleep(0.2)
        left_up = self.timed("mouseup", "1")
        time.sleep(0.1)
        self.timed("mousemove", "400", "300")
        time.sleep(0.1)
        right_down = self.timed("mousedown", "3")
        time.sleep(0.2)
        right_up = self.timed("mouseup", "3")
        typing = self.timed("type", "--delay", "40", "hello")
        scrolling = self.timed("click", "--repeat", "3", "--delay", "150", "4")
        scrolling_down = self.timed("click", "--repeat", "2", "--delay", "150", "5")
        time.sleep(0.1)
        lists = self.stop_polling(proc, reader)

        samples = lists["samples"]
        times = [s["t"] for s in samples]
        self.assertEqual(times, sorted(times))
        # The first tick samples the pointer where it rests, outside the area.
        self.assertEqual((samples[0]["x"], samples[0]["y"]), (-90, -30))
        self.assertLess(samples[0]["t"], move[0])
        moved = [s for s in samples if (s["x"], s["y"]) == (200, 150)]
        self.assertWithin(moved[0]["t"], move)

        clicks = lists["clicks"]
        self.assertEqual([c["button"] for c in clicks], ["left", "right"])
        for click, down, up, position in ((clicks[0], left_down, left_up, (200, 150)),
                                          (clicks[1], right_down, right_up, (300, 250))):
            with self.subTest(button=click["button"]):
                self.assertWithin(click["down"], down)
                self.assertWithin(click["up"], up)
                self.assertEqual((click["x"], click["y"]), position)
                # A button change always leaves a sample at its own tick.
                for t in (click["down"], click["up"]):
                    self.assertIn({"t": t, "x": position[0], "y": position[1]}, samples)

        self.assertEqual(lists["keyCount"], 5)
        self.assertEqual(len(lists["keyTimes"]), 5)
        for t in lists["keyTimes"]:
            self.assertWithin(t, typing)

        # Each notch counts once, and notches far apart get a time each.
        self.assertEqual(lists["scrollCount"], 5)
        scroll_times = lists["scrollTimes"]
        self.assertEqual(len(scroll_times), 5)
        for t in scroll_times[:3]:
            self.assertWithin(t, scrolling)
        for t in scroll_times[3:]:
            self.assertWithin(t, scrolling_down)

    def test_a_button_held_at_the_start_is_a_press_at_the_first_tick(self):
        self.x.run("xdotool", "mousemove", "150", "90", "mousedown", "1")
        proc, reader = self.start_polling()
        time.sleep(0.1)
        lists = self.stop_polling(proc, reader)
        self.x.run("xdotool", "mouseup", "1")
        clicks = lists["clicks"]
        self.assertEqual(len(clicks), 1)
        self.assertEqual(clicks[0]["button"], "left")
        self.assertIsNone(clicks[0]["up"])
        self.assertEqual((clicks[0]["x"], clicks[0]["y"]), (50, 40))
        self.assertEqual(lists["samples"], [{"t": clicks[0]["down"], "x": 50, "y": 40}])

    def test_a_lost_x_server_skips_ticks_without_harm(self):
        self.x.run("xdotool", "mousemove", "150", "90")
        proc, reader = self.start_polling()
        time.sleep(0.1)
        self.x.kill()
        time.sleep(0.2)
        lists = self.stop_polling(proc, reader)
        self.assertEqual(len(lists["samples"]), 1)
        self.assertEqual((lists["samples"][0]["x"], lists["samples"][0]["y"]), (50, 40))
        self.assertEqual((lists["keyCount"], lists["scrollCount"]), (0, 0))


if __name__ == "__main__":
    unittest.main()

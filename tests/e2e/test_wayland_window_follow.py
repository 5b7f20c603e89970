"""A sway window recording in a lived-in session: the window closed, moved to
another output, sent to the scratchpad or hidden by a workspace switch, each
with another application's window of another colour underneath. Decoded
frames must only ever show the filmed window: never what takes its place."""

import time
import unittest

from recording import decoded_frames, rgb_at
from swayenv import Sway, missing_tools, near, record_acting

RED, BLUE, GREEN = (255, 0, 0), (0, 0, 255), (0, 255, 0)
PLACE, SIZE = (100, 100), (400, 300)
# Inside the window's content, below its title bar, in video pixels.
POINTS = ((200, 150), (20, 280), (380, 280), (200, 60))


@unittest.skipIf(missing_tools(), f"not installed: {missing_tools()}")
class WindowFollowTest(unittest.TestCase):
    def test_a_window_recording_shows_only_that_window_whichever_way_it_leaves(self):
        # HEADLESS-2 has HEADLESS-1's scale, HEADLESS-3 twice it. Under the
        # filmed (red) window lies a blue one; workspace 9, on the same output,
        # holds a green one at the same place.
        with Sway(outputs=[(1280, 720, 1), (1280, 720, 1), (1280, 720, 2)]) as sway:
            sway.open_window(self, "under", "0000ff", PLACE, SIZE)
            green, _ = sway.open_window(self, "elsewhere", "00ff00", PLACE, SIZE)
            sway.msg(f"[con_id={green}] move container to workspace 9")
            sway.msg("workspace 9")
            sway.msg(f"[con_id={green}] move position {PLACE[0]} {PLACE[1]}")
            self.assertEqual(sway.windows()[green]["rect"]["x"], PLACE[0])
            sway.msg("workspace 1")
            second = sway.msg("-t", "get_outputs")[1]["name"]
            third = sway.msg("-t", "get_outputs")[2]["name"]

            def leave(command, back=None):
                def act():
                    sway.msg(command)
                    if back:
                        time.sleep(0.8)
                        sway.msg(back)
                return act

            cases = [
                # what, the action (given the window and its client), interrupted with
                ("closed", lambda w, p: p.kill, "closed"),
                ("moved to an output of the same scale",
                 lambda w, p: leave(f"[con_id={w}] move container to output {second}"), None),
                ("moved to an output of twice the scale",
                 lambda w, p: leave(f"[con_id={w}] move container to output {third}"), "scale"),
                ("sent to the scratchpad and shown again",
                 lambda w, p: leave(f"[con_id={w}] move scratchpad",
                                    f"[con_id={w}] scratchpad show"), None),
                ("hidden by a workspace switch and shown again",
                 lambda w, p: leave("workspace 9", "workspace 1"), None),
            ]
            for what, action, interrupted in cases:
                with self.subTest(what):
                    sway.msg(f"focus output {sway.msg('-t', 'get_outputs')[0]['name']}")
                    sway.msg("workspace 1")
                    red, proc = sway.open_window(self, "filmed", "ff0000", PLACE, SIZE)
                    video, events = record_acting(self, sway.env(), "--window", str(red),
                                                  "--fps", "30", act=action(red, proc))
                    names = [e["event"] for e in events]
                    if interrupted:
                        self.assertEqual(names[-2:], ["interrupted", "done"], events)
                        self.assertIn(interrupted, events[-2]["message"])
                    else:
                        self.assertEqual(names[-1], "done", events)
                        self.assertNotIn("interrupted", names, events)
                    started = next(e for e in events if e["event"] == "started")
                    width, height = started["width"], started["height"]
                    frames = decoded_frames(video, width, height)
                    self.assertEqual(len(frames), events[-1]["frames"])
                    for i, frame in enumerate(frames):
                        for x, y in POINTS:
                            colour = rgb_at(frame, width, x, y)
                            self.assertTrue(near(colour, RED),
                                            f"{what}: frame {i} of {len(frames)} shows {colour} "
                                            f"at {(x, y)}")
                    proc.kill()
                    proc.wait()
                    sway.wait_for(lambda: red not in sway.windows())


if __name__ == "__main__":
    unittest.main()

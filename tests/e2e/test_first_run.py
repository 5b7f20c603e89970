"""The README's first command, as a new user runs it: `scripts/run record --out DIR`
on a machine without a display. It installs nothing more here (the packages are
present), makes a first build of its own (the recorder and the demo content only:
a unity Release build without the tests), films a private Xvfb for a few seconds
and stops by itself."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from recording import probe
from xenv import base_env, parse_lines

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))


class FirstRunTest(unittest.TestCase):
    def test_scripts_run_builds_the_recorder_alone_and_records_a_private_display(self):
        work = tempfile.mkdtemp(prefix="vesk-first-run-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        build, out = os.path.join(work, "build"), os.path.join(work, "demo")
        env = dict(base_env(), VESK_BUILD_DIR=build, VESK_RUN_SECONDS="2")
        env.pop("DISPLAY", None)
        done = subprocess.run([os.path.join(ROOT, "scripts", "run"), "record", "--out", out],
                              env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=540)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        events = parse_lines(done.stdout)
        self.assertEqual([e["event"] for e in events], ["ready", "started", "done"], events)
        self.assertEqual((events[1]["width"], events[1]["height"]), (1920, 1080))
        self.assertGreater(events[2]["frames"], 60)
        self.assertEqual(int(probe(os.path.join(out, "recording.mp4"))["nb_read_frames"]),
                         events[2]["frames"])

        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
        for name, value in (("BUILD_TESTING", "OFF"), ("CMAKE_UNITY_BUILD", "ON"),
                            ("CMAKE_BUILD_TYPE", "Release")):
            self.assertTrue(re.search(rf"^{name}:\w+={value}$", cache, re.MULTILINE),
                            f"{name} is not {value} in the first build's cache")
        # The recorder and its demo content, and no test program.
        self.assertTrue(os.path.exists(os.path.join(build, "fixtures", "demo_scene")))
        self.assertEqual(glob.glob(os.path.join(build, "**", "*_unit_tests"), recursive=True), [])


if __name__ == "__main__":
    unittest.main()

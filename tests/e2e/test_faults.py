"""record under the faults an unlucky or hostile environment brings: a full or
read-only file system, a strict umask, endless standard input, a reader that
leaves. Each case runs the real binary on a private Xvfb."""

import os
import resource
import stat
import subprocess
import threading
import time
import unittest

from recording import Recording
from xenv import BINARY, LineReader, XServer, fixture, parse_lines, temp_dir

FPS = 30


def is_root():
    return os.geteuid() == 0


def mount_tmpfs(test, options):
    """A private tmpfs, unmounted when the test ends; skips the test where mounting is not allowed."""
    if not is_root():
        test.skipTest("mounting a file system needs root")
    path = temp_dir(test)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        test.skipTest("cannot mount a tmpfs here: " + result.stderr.strip())
    test.addCleanup(subprocess.run, ["umount", "-l", path], capture_output=True)
    return path


def moving_scene(test, x):
    scene = subprocess.Popen([fixture("demo_scene"), "--fps", "60"], env=x.env(),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: (scene.kill(), scene.wait(), scene.stdout.close()))
    LineReader(scene).next(timeout=30)


def run_to_end(test, x, out, *args, stdin=subprocess.PIPE, timeout=60):
    """record with standard input kept open and never written: only the recorder ends it."""
    proc = subprocess.Popen([BINARY, "record", "--out", out, "--fps", str(FPS), *args],
                            env=x.env(), stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    test.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
    # Standard input stays open (its end would be a stop request) until the process ends.
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    try:
        out_bytes = proc.stdout.read()
        err = proc.stderr.read()
        proc.wait()
    finally:
        killer.cancel()
    for f in (proc.stdin, proc.stdout, proc.stderr):
        if f:
            f.close()
    return parse_lines(out_bytes.decode()), proc.returncode, err


class FileSystemFaultTest(unittest.TestCase):

    def test_a_disk_that_fills_ends_the_recording_at_once(self):
        with XServer(1280, 720) as x:
            # A few seconds of video fill it.
            disk = mount_tmpfs(self, "size=300k")
            moving_scene(self, x)
            out = os.path.join(disk, "rec")
            started = time.time()
            # Nobody asks it to stop: the full disk must end it.
            events, status, err = run_to_end(self, x, out, timeout=90)
            elapsed = time.time() - started
            self.assertEqual(err, b"")
            self.assertEqual(status, 1)
            self.assertEqual(events[-1]["event"], "error")
            self.assertEqual(events[-1]["code"], "write")
            self.assertTrue(events[-1]["message"].startswith("The video could not be saved. "),
                            events[-1]["message"])
            self.assertNotIn("done", [e["event"] for e in events])
            print(f"full disk: the recording ended by itself after {elapsed:.1f} s")
            names = os.listdir(out)
            self.assertNotIn("events.json", names)
            # No temporary file is left; the journal stays, so recover can save what fitted.
            self.assertEqual([n for n in names if n.startswith(".")], [".vesk-journal"])

    def test_a_read_only_file_system_fails_the_preparation(self):
        with XServer(640, 480) as x:
            disk = mount_tmpfs(self, "size=1m")
            os.mkdir(os.path.join(disk, "existing"))
            subprocess.run(["mount", "-o", "remount,ro", disk], check=True)
            for name in ("existing", "new"):
                with self.subTest(name):
                    events, status, err = run_to_end(self, x, os.path.join(disk, name),
                                                     stdin=subprocess.DEVNULL)
                    self.assertEqual(err, b"")
                    self.assertEqual(status, 1)
                    self.assertEqual(len(events), 1, events)
                    self.assertEqual(events[0]["code"], "write")
                    self.assertTrue(
                        events[0]["message"].startswith("Could not prepare the recording. "))
                    self.assertIn("Read-only file system", events[0]["message"])

    def test_a_planted_link_is_never_followed(self):
        # A process that keeps planting recording.mp4 and events.json as links
        # to a file of the user's while record prepares: the file must never
        # be written through them, whatever the recording's outcome.
        with XServer(320, 240) as x:
            base = temp_dir(self)
            victim = os.path.join(base, "precious")
            out = os.path.join(base, "rec")
            os.mkdir(out)
            planting = threading.Event()
            planting.set()

            def plant():
                while planting.is_set():
                    for name in ("recording.mp4", "events.json"):
                        try:
                            os.symlink(victim, os.path.join(out, name))
                        except OSError:
                            pass

            planter = threading.Thread(target=plant)
            planter.start()
            self.addCleanup(lambda: (planting.clear(), planter.join()))
            outcomes = []
            for _ in range(8):
                with open(victim, "wb") as f:
                    f.write(b"keep me")
                proc = subprocess.Popen([BINARY, "record", "--out", out, "--fps", str(FPS)],
                                        env=x.env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                reader = LineReader(proc)
                first = reader.next(timeout=30)
                if first["event"] != "error":
                    proc.stdin.write(b"stop\n")
                    proc.stdin.flush()
                events = [first] + reader.rest(timeout=60)
                proc.stdin.close()
                proc.stderr.close()
                outcomes.append(events[-1]["event"])
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"keep me", events)
            print("with links planted:", outcomes)

    def test_files_follow_the_umask(self):
        cases = [(0o077, 0o600), (0o027, 0o640), (0o022, 0o644)]
        with XServer(320, 240) as x:
            for mask, mode in cases:
                with self.subTest(umask=oct(mask)):
                    out = os.path.join(temp_dir(self), "rec")
                    old = os.umask(mask)
                    try:
                        rec = Recording(self, x, out, "--fps", str(FPS))
                    finally:
                        os.umask(old)
                    rec.wait_for("started")
                    rec.stop()
                    _, status = rec.finish()
                    self.assertEqual(status, 0)
                    for name in ("recording.mp4", "events.json"):
                        got = stat.S_IMODE(os.stat(os.path.join(out, name)).st_mode)
                        self.assertEqual(oct(got), oct(mode), name)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class ControllingProgramFaultTest(unittest.TestCase):

    def test_endless_input_without_a_line_feed_costs_no_memory(self):
        with XServer(320, 240) as x:
            out = os.path.join(temp_dir(self), "rec")
            rec = Recording(self, x, out, "--fps", str(FPS))
            rec.wait_for("ready")
            rec.wait_for("started")
            before = rss_kib(rec.proc.pid)
            chunk = b"x" * (1 << 20)
            for _ in range(16):
                rec.proc.stdin.write(chunk)
            rec.proc.stdin.flush()
            # The input is read as it comes: a stop after it still ends the recording.
            rec.proc.stdin.write(b"\nstop\n")
            rec.proc.stdin.flush()
            peak = rss_kib(rec.proc.pid)
            events, status = rec.finish()
            self.assertEqual(status, 0)
            self.assertEqual(events[-1]["event"], "done")
            print(f"16 MiB of input: RSS {before} KiB before, {peak} KiB after")
            self.assertLess(peak - before, 8 * 1024)

    def test_a_reader_that_leaves_does_not_cost_the_files(self):
        with XServer(320, 240) as x:
            out = os.path.join(temp_dir(self), "rec")
            proc = subprocess.Popen([BINARY, "record", "--out", out, "--fps", str(FPS)],
                                    env=x.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            reader = LineReader(proc)
            names = {reader.next()["event"], reader.next()["event"]}
            self.assertEqual(names, {"ready", "started"})
            proc.stdout.close()  # the reader leaves
            time.sleep(0.5)
            proc.stdin.write(b"stop\n")
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertEqual(proc.stderr.read(), b"")
            proc.stderr.close()
            self.assertTrue(os.path.getsize(os.path.join(out, "recording.mp4")) > 0)
            self.assertTrue(os.path.exists(os.path.join(out, "events.json")))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""An abrupt end (SIGKILL, SIGABRT) keeps every whole second of video playable,
`recover` makes the pair whole from what survived, and SIGHUP stops like SIGTERM."""

import json
import os
import resource
import signal
import subprocess
import time
import unittest

from recording import Recording, probe
from test_record import check_video, read_log
from xenv import LineReader, XServer, fixture, run_vesk, temp_dir

FPS = 30
JOURNAL = ".vesk-journal"
# Where the pointer goes shortly after the first frame, for the rebuilt log to show.
MOVED = (123.0, 45.0)

# A killed process must not leave a core file behind.
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def strict_decode(path):
    """ffmpeg's decoder, stopping at the first complaint: (exit status, complaints)."""
    run = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-err_detect", "explode", "-i", path,
                          "-f", "null", "-"], capture_output=True, text=True)
    return run.returncode, run.stderr


def changing_scene(test, x):
    scene = subprocess.Popen([fixture("demo_scene"), "--fps", "60"], env=x.env(),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: (scene.kill(), scene.wait(), scene.stdout.close()))
    LineReader(scene).next(timeout=30)


class AbruptEndTest(unittest.TestCase):
    """The kill table: signal × moment → seconds filmed against seconds playable."""

    # (name, fragments on disk to wait for, then seconds more): 0.4 s after
    # "started", before the first fragment can close (its end is the key frame
    # at 1 s); as soon as the second fragment is on disk (the key frame at 2 s
    # closed it); and half a second into the fourth. The journal is synced with
    # each fragment, one write each, so its growth tells when one reached the disk.
    MOMENTS = (("before the first fragment", 0, 0.4), ("just after a key frame", 2, 0.0),
               ("mid-fragment", 3, 0.5))

    def record_and_kill(self, x, sig, fragments, after):
        out = os.path.join(temp_dir(self), "rec")
        x.run("xdotool", "mousemove", "10", "10")
        rec = Recording(self, x, out, "--fps", str(FPS))
        rec.wait_for("started")
        started = time.monotonic()
        rec.wait_for("ready")
        journal = os.path.join(out, JOURNAL)
        size = os.path.getsize(journal)  # the header, synced before "ready"
        time.sleep(max(0.0, started + 0.2 - time.monotonic()))
        x.run("xdotool", "mousemove", str(int(MOVED[0])), str(int(MOVED[1])))
        synced = 0
        while synced < fragments:
            time.sleep(0.002)
            grown = os.path.getsize(journal)
            synced += grown != size
            size = grown
        time.sleep(after)
        rec.proc.send_signal(sig)
        rec.proc.wait(timeout=10)
        filmed = time.monotonic() - started
        synced += os.path.getsize(journal) != size
        self.assertEqual(rec.proc.returncode, -sig)
        self.assertEqual(rec.proc.stderr.read(), b"")
        return out, filmed, synced

    def test_kills_keep_whole_seconds_and_recover_rebuilds_the_pair(self):
        table = []
        with XServer(640, 480) as x:
            changing_scene(self, x)
            for sig in (signal.SIGKILL, signal.SIGABRT):
                for moment, fragments, after in self.MOMENTS:
                    with self.subTest(signal=sig.name, moment=moment):
                        out, filmed, synced = self.record_and_kill(x, sig, fragments, after)
                        video = os.path.join(out, "recording.mp4")
                        self.assertTrue(os.path.exists(os.path.join(out, JOURNAL)))
                        self.assertFalse(os.path.exists(os.path.join(out, "events.json")))
                        # What is on disk is a valid file that decodes without a complaint.
                        stream = probe(video)
                        self.assertEqual((stream["codec_name"], stream["width"]), ("h264", 640))
                        frames = int(stream.get("nb_read_frames", 0))  # absent: none
                        if frames:
                            self.assertEqual(strict_decode(video), (0, ""))
                        playable = frames / FPS
                        table.append((sig.name, moment, filmed, playable))
                        if synced == 0:  # a machine too slow may have closed one after all
                            # The first fragment closes with the key frame at 1 s of video:
                            # until then the file is a valid MP4 with its header and no frame.
                            self.assertEqual(frames, 0)
                            self.check_nothing_to_recover(out)
                        else:
                            self.assertGreaterEqual(playable, filmed - 1.5)
                            self.check_recovered(out, frames)
        print("\nkill table (30 fps, 640x480, changing screen):")
        for name, moment, filmed, playable in table:
            print(f"  {name:8} {moment:26} filmed {filmed:5.2f} s  playable {playable:5.2f} s")

    def check_recovered(self, out, frames_on_disk):
        raw, events, status, err = run_vesk("recover", "--out", out)
        self.assertEqual((status, err), (0, ""), raw)
        self.assertEqual(len(events), 1, raw)
        done = events[0]
        self.assertEqual(sorted(done), ["clicks", "dir", "droppedFrames", "durationMs", "event",
                                        "frames", "sourceFrames"])
        self.assertEqual(done["event"], "done")
        self.assertEqual(done["dir"], out)
        # Every whole fragment is kept: as many frames as played before.
        self.assertEqual(done["frames"], frames_on_disk)
        self.assertEqual(done["durationMs"], round(frames_on_disk * 1000 / FPS, 1))
        self.assertGreater(done["sourceFrames"], 0)
        video = os.path.join(out, "recording.mp4")
        check_video(self, out, done, 640, 480)
        self.assertEqual(strict_decode(video), (0, ""))
        log = read_log(out)
        self.assertEqual(log["video"]["durationMs"], done["durationMs"])
        self.assertEqual(log["capture"]["sourceFrames"], done["sourceFrames"])
        positions = [(p["x"], p["y"]) for p in log["pointer"]]
        self.assertEqual(positions[0], (10.0, 10.0))
        self.assertIn(MOVED, positions)
        self.assertEqual(log["pointer"][-1]["t"], done["durationMs"])
        self.assertEqual(sorted(os.listdir(out)), ["events.json", "recording.mp4"])

    def check_nothing_to_recover(self, out):
        before = {name: os.path.getsize(os.path.join(out, name)) for name in os.listdir(out)}
        raw, events, status, err = run_vesk("recover", "--out", out)
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(events, [{"event": "error", "code": "no-frames",
                                   "message": f"The recording in {out} ended before any of its "
                                              "video was saved."}])
        after = {name: os.path.getsize(os.path.join(out, name)) for name in os.listdir(out)}
        self.assertEqual(after, before)


class EndingTest(unittest.TestCase):
    def test_sighup_and_stop_finish_normally_and_leave_no_journal(self):
        for how in ("SIGHUP", "stop"):
            with self.subTest(how=how), XServer(640, 480) as x:
                out = os.path.join(temp_dir(self), "rec")
                rec = Recording(self, x, out, "--fps", str(FPS))
                rec.wait_for("ready")
                rec.wait_for("started")
                time.sleep(1.2)
                if how == "SIGHUP":
                    rec.proc.send_signal(signal.SIGHUP)
                else:
                    rec.stop()
                events, status = rec.finish()
                self.assertEqual(status, 0)
                self.assertEqual(rec.names()[-1], "done")
                check_video(self, out, events[-1], 640, 480)
                self.assertEqual(strict_decode(os.path.join(out, "recording.mp4")), (0, ""))
                self.assertEqual(read_log(out)["video"]["durationMs"], events[-1]["durationMs"])
                self.assertEqual(sorted(os.listdir(out)), ["events.json", "recording.mp4"])

                # A finished recording has nothing left to recover.
                raw, got, code, err = run_vesk("recover", "--out", out)
                self.assertEqual((code, err), (1, ""))
                self.assertEqual(got, [{"event": "error", "code": "nothing-to-recover",
                                        "message": f"The recording in {out} is already complete."}])

    def test_recover_without_a_recording(self):
        empty = temp_dir(self)
        cases = [
            (["--out", empty], "not-found", f"There is no recording to recover in {empty}."),
            (["--out", os.path.join(empty, "missing")], "not-found",
             f"There is no recording to recover in {empty}/missing."),
            ([], "usage", "recover needs --out <dir>"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                raw, events, status, err = run_vesk("recover", *args)
                self.assertEqual((status, err), (1, ""))
                self.assertEqual(events, [{"event": "error", "code": code, "message": message}])
        self.assertEqual(os.listdir(empty), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

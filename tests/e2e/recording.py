"""Helpers for tests that record: a recording run driven as a controlling
program drives it, and what ffprobe says of the video."""

import json
import os
import subprocess
import time

from xenv import BINARY, LineReader, parse_lines


class Recording:
    """vesk-capture record, reading its lines as they come."""

    def __init__(self, test, x, out_dir, *args, stdin=subprocess.PIPE):
        self.out_dir = out_dir
        self.proc = subprocess.Popen([BINARY, "record", "--out", out_dir, *args], env=x.env(),
                                     stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self.close)
        self.reader = LineReader(self.proc)
        self.events = []

    def wait_for(self, name, timeout=30):
        """The event named: one read already, or the next lines until it arrives."""
        for event in self.events:
            if event["event"] == name:
                return event
        deadline = time.time() + timeout
        while True:
            event = self.reader.next(timeout=max(0.1, deadline - time.time()))
            self.events.append(event)
            if event["event"] == name:
                return event
            if event["event"] == "error":
                raise AssertionError("the recording failed: " + json.dumps(event))

    def stop(self):
        self.proc.stdin.write(b"stop\n")
        self.proc.stdin.flush()

    def finish(self, timeout=60):
        """Every remaining line and the exit status; checks that stderr stayed empty."""
        # Standard input stays open: closing it would be a stop request of its own.
        self.proc.wait(timeout=timeout)
        out = self.proc.stdout.read()
        err = self.proc.stderr.read()
        text = (self.reader.buffer + out).decode()
        self.reader.buffer = b""
        self.events += parse_lines(text)
        assert err == b"", err
        return self.events, self.proc.returncode

    def names(self):
        return [e["event"] for e in self.events]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if f and not f.closed:
                f.close()


def probe(path):
    """The video stream as ffprobe sees it: frames counted by decoding (nb_read_frames),
    and as the header counts them (nb_frames)."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "stream=codec_name,profile,pix_fmt,width,height,r_frame_rate,avg_frame_rate,"
         "nb_frames,nb_read_frames,duration,color_primaries,color_transfer,color_space,color_range",
         "-of", "json", path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]


def frame_pixel(path, seconds, x, y):
    """The (r, g, b) of one pixel of the frame shown at the given time."""
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-ss", str(seconds), "-i", path, "-frames:v", "1",
         "-vf", f"format=rgb24,crop=1:1:{x}:{y}", "-f", "rawvideo", "-"],
        check=True, capture_output=True).stdout
    return tuple(raw[:3])


def close_to(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def decoded_frames(path, width, height):
    """Every frame of the video as rgb24 bytes, in order."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], capture_output=True, check=True).stdout
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def pointer_path(track):
    """The distinct positions a pointer track went through, in order."""
    path = []
    for p in track:
        if not path or path[-1] != (p["x"], p["y"]):
            path.append((p["x"], p["y"]))
    return path


def assert_interrupted_and_saved(test, proc, reader, out, words, least_frames):
    """The recording's next lines are `interrupted`, whose message holds `words`, and
    `done`; it exits 0, and its video decodes to done's frames, at least `least_frames`."""
    interrupted = reader.next(timeout=20)
    test.assertEqual(interrupted["event"], "interrupted", interrupted)
    test.assertIn(words, interrupted["message"])
    done = reader.next(timeout=30)
    test.assertEqual(done["event"], "done", done)
    proc.wait(timeout=30)
    test.assertEqual(proc.returncode, 0)
    stream = probe(os.path.join(out, "recording.mp4"))
    test.assertEqual(int(stream["nb_read_frames"]), done["frames"])
    test.assertGreaterEqual(done["frames"], least_frames)


def rgb_at(frame, width, x, y):
    at = (y * width + x) * 3
    return tuple(frame[at:at + 3])


def spawn_recording(test, desktop, env, *args):
    """Starts `record` on a desktop of desktopservices as its user, without waiting for it
    (a dialog may stand in the way); returns (dir, process, reader)."""
    out = desktop.out_dir(test)
    proc = subprocess.Popen(desktop.command("record", "--out", out, *args), env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    test.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(),
                             proc.stdin.close(), proc.stdout.close()))
    return out, proc, LineReader(proc)


def started(test, reader):
    """The recording's first two lines, `ready` and `started` in either order."""
    events = [reader.next(timeout=30)]
    if events[0]["event"] != "error":
        events.append(reader.next(timeout=30))
    test.assertEqual(sorted(e["event"] for e in events), ["ready", "started"], events)
    return events


def stop(test, proc, reader):
    """Asks the recording to stop; its `done`, after a clean exit."""
    proc.stdin.write(b"stop\n")
    proc.stdin.flush()
    rest = reader.rest()
    test.assertEqual(proc.returncode, 0, rest)
    test.assertEqual(rest[-1]["event"], "done", rest)
    return rest[-1]

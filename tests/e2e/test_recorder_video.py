"""The Recorder's append path through the real H.264 writer: synthetic
pictures in, a constant-rate H.264 High MP4 out, checked with ffprobe and
decoded with ffmpeg."""

import json
import os
import subprocess
import unittest

from xenv import base_env, driver, temp_dir

WIDTH, HEIGHT = 640, 360
# The flat left half of every picture, and what BT.709 limited range makes of it.
RED, GREEN, BLUE = 200, 60, 30


def bt709_limited(r, g, b):
    r, g, b = r / 255, g / 255, b / 255
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    return (16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748)


def run_driver(out_dir, fps, slots, *options):
    proc = subprocess.run(
        [driver("recorder_video_driver"), out_dir, str(fps), str(WIDTH), str(HEIGHT), str(slots),
         *options], env=base_env(), capture_output=True, timeout=300)
    lines = [json.loads(line) for line in proc.stdout.decode().splitlines()]
    return proc, lines


def probe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
         "-show_entries", "packet=pts,duration,flags,size", "-of", "json", path],
        capture_output=True, check=True, text=True).stdout
    return json.loads(out)


def decoded_frame(path, index):
    """Frame `index` as raw yuv420p planes (Y, U, V)."""
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-vf", f"select=eq(n\\,{index})", "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
        capture_output=True, check=True).stdout
    luma = WIDTH * HEIGHT
    assert len(raw) == luma * 3 // 2, len(raw)
    return raw[:luma], raw[luma:luma * 5 // 4], raw[luma * 5 // 4:]


def frame_hashes(path):
    """The MD5 of every decoded frame, in order."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"],
                         capture_output=True, check=True, text=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if not line.startswith("#")]


def bar_left_edge(luma, row):
    """Where the white bar of the right half starts in that row."""
    line = luma[row * WIDTH:(row + 1) * WIDTH]
    return next(x for x in range(WIDTH // 2, WIDTH) if line[x] > 128)


def shown_picture(slot):
    """The driver skips the pictures of slots ending in 5; the recorder repeats the one before."""
    return slot - 1 if slot % 10 == 5 else slot


class RecorderVideoTest(unittest.TestCase):
    def check_video(self, path, fps, slots):
        info = probe(path)
        stream = info["streams"][0]
        self.assertEqual(len(info["streams"]), 1)
        self.assertEqual(stream["codec_name"], "h264")
        self.assertEqual(stream["profile"], "High")
        self.assertEqual(stream["pix_fmt"], "yuv420p")
        self.assertEqual((stream["width"], stream["height"]), (WIDTH, HEIGHT))
        self.assertEqual(stream["color_range"], "tv")
        self.assertEqual(stream["color_space"], "bt709")
        self.assertEqual(stream["color_transfer"], "bt709")
        self.assertEqual(stream["color_primaries"], "bt709")
        self.assertEqual(stream["has_b_frames"], 0)
        self.assertEqual(stream["r_frame_rate"], f"{fps}/1")
        self.assertEqual(stream["avg_frame_rate"], f"{fps}/1")
        self.assertEqual(int(stream["nb_read_frames"]), slots)
        self.assertAlmostEqual(float(stream["duration"]), slots / fps, places=6)
        self.assertAlmostEqual(float(info["format"]["duration"]), slots / fps, places=3)

        # Constant frame rate: one packet per slot, all equally long, in order.
        packets = info["packets"]
        self.assertEqual(len(packets), slots)
        self.assertEqual(len({p["duration"] for p in packets}), 1)
        step = int(packets[0]["duration"])
        self.assertEqual([int(p["pts"]) for p in packets], [n * step for n in range(slots)])
        # A key frame at least once a second of video.
        keys = [n for n, p in enumerate(packets) if p["flags"].startswith("K")]
        self.assertEqual(keys[0], 0)
        self.assertLessEqual(max(b - a for a, b in zip(keys, keys[1:] + [slots])), fps)
        # Every frame decodes without a single complaint of the decoder.
        strict = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-err_detect", "explode",
                                 "-i", path, "-f", "null", "-"], capture_output=True, text=True)
        self.assertEqual((strict.returncode, strict.stderr), (0, ""))

        expected = bt709_limited(RED, GREEN, BLUE)
        for slot in (12, 25, slots - 1):
            with self.subTest(slot=slot):
                luma, cb, cr = decoded_frame(path, slot)
                row = HEIGHT // 2
                got = (luma[row * WIDTH + 100], cb[(row // 2) * (WIDTH // 2) + 50],
                       cr[(row // 2) * (WIDTH // 2) + 50])
                for value, want in zip(got, expected):
                    self.assertLessEqual(abs(value - want), 2, (got, expected))
                # The bar shows the picture of this very slot: one frame per slot.
                picture = shown_picture(slot)
                self.assertEqual(bar_left_edge(luma, row),
                                 WIDTH // 2 + (4 * picture) % (WIDTH // 2 - 16))

    def test_30_fps_into_a_new_directory_with_parents(self):
        out_dir = os.path.join(temp_dir(self), "new", "deeper")
        proc, lines = run_driver(out_dir, 30, 90)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(proc.stderr, b"")
        self.assertEqual(proc.stdout.decode().splitlines()[0],
                         '{"event":"started","fps":30,"height":360,"width":640}')
        self.assertEqual(lines[-1], {"event": "finished", "status": "completed", "error": "",
                                     "nextIndex": 90, "sourceFrames": 81, "dropped": 0,
                                     "fileExists": True})
        self.check_video(os.path.join(out_dir, "recording.mp4"), 30, 90)

    def test_60_fps_replaces_an_old_recording(self):
        out_dir = temp_dir(self)
        path = os.path.join(out_dir, "recording.mp4")
        with open(path, "wb") as old:
            old.write(b"not a video at all" * 1000)
        proc, lines = run_driver(out_dir, 60, 150)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(lines[-1]["status"], "completed")
        self.assertEqual(lines[-1]["nextIndex"], 150)
        self.assertEqual(lines[-1]["dropped"], 0)
        self.check_video(path, 60, 150)

    def test_the_fastest_preset_still_writes_high_profile(self):
        # x264's ultrafast turns off what makes a stream High unless it is kept on.
        out_dir = temp_dir(self)
        proc, lines = run_driver(out_dir, 30, 45, "--preset", "ultrafast")
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(lines[-1]["status"], "completed")
        path = os.path.join(out_dir, "recording.mp4")
        self.check_video(path, 30, 45)

        # With one reference frame, a repeated slot is a frame of its own that
        # copies the one before, not a picture x264 encoded again: a few bytes.
        sizes = [int(p["size"]) for p in probe(path)["packets"]]
        hashes = frame_hashes(path)
        self.assertEqual(len(hashes), 45)
        for slot in range(45):
            with self.subTest(slot=slot):
                if shown_picture(slot) != slot:
                    self.assertLess(sizes[slot], 20)
                    self.assertEqual(hashes[slot], hashes[slot - 1])
                else:
                    self.assertGreater(sizes[slot], 32)
                    if slot > 0:
                        self.assertNotEqual(hashes[slot], hashes[slot - 1])

    def test_a_repeated_slot_due_for_a_key_frame_is_encoded_as_one(self):
        # At 5 fps a group of pictures starts every 5 slots, and slots 5, 15
        # and 25 repeat the picture before: those must still be key frames.
        out_dir = temp_dir(self)
        proc, lines = run_driver(out_dir, 5, 30, "--preset", "ultrafast")
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(lines[-1]["status"], "completed")
        path = os.path.join(out_dir, "recording.mp4")
        packets = probe(path)["packets"]
        keys = [n for n, p in enumerate(packets) if p["flags"].startswith("K")]
        self.assertEqual(keys, [0, 5, 10, 15, 20, 25])
        strict = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-err_detect", "explode",
                                 "-i", path, "-f", "null", "-"], capture_output=True, text=True)
        self.assertEqual((strict.returncode, strict.stderr), (0, ""))

    def test_a_failing_write_is_reported_as_failed(self):
        out_dir = temp_dir(self)
        proc, lines = run_driver(out_dir, 30, 60, "--file-size-limit", "3000")
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(proc.stderr, b"")
        self.assertEqual(lines[-1]["status"], "failed")
        self.assertEqual(lines[-1]["error"],
                         f"Cannot write {out_dir}/recording.mp4: File too large")

    def test_cancelling_removes_the_partial_file(self):
        out_dir = temp_dir(self)
        proc, lines = run_driver(out_dir, 30, 30, "--cancel")
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(lines[-1]["status"], "cancelled")
        self.assertFalse(lines[-1]["fileExists"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

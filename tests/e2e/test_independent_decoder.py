"""Recordings decoded by an independent decoder: GStreamer's openh264dec (Cisco's
openh264, which some applications bundle) must give exactly ffmpeg's pictures.
The pictures are the hardest case for it: flat colour with a sharp bar, which
x264 encodes at the lowest quantisers it may, through the Recorder and the real
writer with x264's fastest preset (CAVLC) and with the slower one (CABAC);
repeated slots are spliced in as in every recording."""

import hashlib
import json
import os
import subprocess
import unittest

from xenv import base_env, driver, temp_dir

WIDTH, HEIGHT, FPS, SLOTS = 640, 360, 30, 120
FRAME_BYTES = WIDTH * HEIGHT * 3 // 2


def frames(raw):
    return [hashlib.md5(raw[i:i + FRAME_BYTES]).hexdigest()
            for i in range(0, len(raw), FRAME_BYTES)]


def ffmpeg_frames(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", "-"], check=True, capture_output=True).stdout
    return frames(raw)


def openh264_frames(path):
    # openh264dec drops what it cannot decode without failing the pipeline:
    # the frames written are the evidence.
    out = path + ".openh264.yuv"
    subprocess.run(
        ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "qtdemux", "!", "h264parse",
         "!", "openh264dec", "!", "videoconvert", "!", "video/x-raw,format=I420", "!",
         "filesink", f"location={out}"], check=True, capture_output=True, timeout=120)
    with open(out, "rb") as f:
        return frames(f.read())


class IndependentDecoderTest(unittest.TestCase):

    def setUp(self):
        probe = subprocess.run(["gst-inspect-1.0", "openh264dec"], capture_output=True)
        self.assertEqual(probe.returncode, 0,
                         "GStreamer's openh264dec is missing: scripts/install-deps installs it")

    def test_openh264_decodes_every_frame_as_ffmpeg_does(self):
        for preset in ("ultrafast", "faster"):
            with self.subTest(preset=preset):
                out = os.path.join(temp_dir(self), "rec")
                proc = subprocess.run(
                    [driver("recorder_video_driver"), out, str(FPS), str(WIDTH), str(HEIGHT),
                     str(SLOTS), "--preset", preset],
                    env=base_env(), capture_output=True, timeout=300)
                finished = json.loads(proc.stdout.decode().splitlines()[-1])
                self.assertEqual(finished["status"], "completed", finished)

                video = os.path.join(out, "recording.mp4")
                ours = ffmpeg_frames(video)
                theirs = openh264_frames(video)
                self.assertEqual(len(ours), SLOTS)
                self.assertEqual(len(theirs), len(ours))
                mismatched = [i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b]
                self.assertEqual(mismatched, [], "frames openh264 decodes differently")


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""A finished recording is a regular MP4: one movie header, at the end, that indexes
every frame where the fragments written while filming left it (the fragments, their
header and their index become one mdat), so the header itself says how many frames
there are and how long they last. Recordings made through the Recorder and the real writer, short and
long, with x264's fastest preset and the slower one, read by ffmpeg strictly, by
GStreamer (qtdemux with openh264dec and with avdec_h264, frame for frame what ffmpeg
decodes) and by mediainfo."""

import json
import os
import struct
import subprocess
import unittest

from test_independent_decoder import HEIGHT, WIDTH, ffmpeg_frames, frames
from xenv import base_env, driver, temp_dir

FPS = 30
CASES = (("short", 90), ("long", 1800))  # 3 s and a minute of video


def top_level_boxes(path):
    """The types of the file's top-level boxes, read from their headers."""
    types = []
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        at = 0
        while at + 8 <= size:
            f.seek(at)
            length, kind = struct.unpack(">I4s", f.read(8))
            if length == 1:
                length = struct.unpack(">Q", f.read(8))[0]
            types.append(kind.decode("latin-1"))
            if length < 8:
                break
            at += length
    return types


def header_stream(path):
    """What ffprobe reads from the header alone, without counting frames."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams",
                          "-of", "json", path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]


def gstreamer_frames(path, decoder):
    out = f"{path}.{decoder}.yuv"
    subprocess.run(
        ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "qtdemux", "!", "h264parse",
         "!", decoder, "!", "videoconvert", "!", "video/x-raw,format=I420", "!", "filesink",
         f"location={out}"], check=True, capture_output=True, timeout=300)
    with open(out, "rb") as f:
        decoded = frames(f.read())
    os.unlink(out)
    return decoded


def mediainfo_video(path):
    out = subprocess.run(["mediainfo", "--Output=JSON", path], check=True, capture_output=True,
                         text=True).stdout
    return next(t for t in json.loads(out)["media"]["track"] if t["@type"] == "Video")


class FinishedFileTest(unittest.TestCase):
    def setUp(self):
        for tool, words in (("gst-inspect-1.0", ["openh264dec"]), ("gst-inspect-1.0", ["avdec_h264"]),
                            ("mediainfo", ["--Version"])):
            probe = subprocess.run([tool, *words], capture_output=True)
            self.assertEqual(probe.returncode, 0,
                             f"{tool} {words[0]} is missing: scripts/install-deps installs it")

    def test_a_finished_recording_is_a_regular_mp4_every_reader_agrees_on(self):
        for name, slots in CASES:
            for preset in ("ultrafast", "faster"):
                with self.subTest(length=name, preset=preset):
                    self.check_recording(slots, preset)

    def check_recording(self, slots, preset):
        out = os.path.join(temp_dir(self), "rec")
        proc = subprocess.run(
            [driver("recorder_video_driver"), out, str(FPS), str(WIDTH), str(HEIGHT), str(slots),
             "--preset", preset], env=base_env(), capture_output=True, timeout=600)
        finished = json.loads(proc.stdout.decode().splitlines()[-1])
        self.assertEqual(finished["status"], "completed", finished)
        self.assertEqual(finished["nextIndex"], slots)
        video = os.path.join(out, "recording.mp4")

        # The classic layout: the fragments written while filming (and their old header
        # and index) are one mdat, and one movie header after it indexes every frame.
        self.assertEqual(top_level_boxes(video), ["ftyp", "mdat", "moov"])

        # The header alone gives the frame count and the exact duration.
        stream = header_stream(video)
        self.assertEqual(int(stream["nb_frames"]), slots)
        self.assertEqual(float(stream["duration"]), slots / FPS)
        self.assertEqual((stream["r_frame_rate"], stream["avg_frame_rate"]),
                         (f"{FPS}/1", f"{FPS}/1"))

        strict = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-err_detect", "explode", "-i",
                                 video, "-f", "null", "-"], capture_output=True, text=True)
        self.assertEqual((strict.returncode, strict.stderr), (0, ""))
        ours = ffmpeg_frames(video)
        self.assertEqual(len(ours), slots)
        for decoder in ("openh264dec", "avdec_h264"):
            theirs = gstreamer_frames(video, decoder)
            self.assertEqual(len(theirs), slots, decoder)
            mismatched = [i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b]
            self.assertEqual(mismatched, [], f"frames {decoder} decodes differently")

        info = mediainfo_video(video)
        self.assertEqual(info["FrameRate_Mode"], "CFR")
        self.assertEqual(int(info["FrameCount"]), slots)
        self.assertEqual(float(info["FrameRate"]), FPS)


if __name__ == "__main__":
    unittest.main(verbosity=2)

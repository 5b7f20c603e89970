"""The recorder never outlives the program that drives it: whichever way that
program ends, the recording stops and its file is finished."""

import json
import signal
import subprocess
import sys
import time

import pytest

from conftest import BINARY, RECORDING_PARENT, decoded_frames, finished_recording, process_ended, wait_until_ended


def start_parent(xvfb, mode, out):
    """The recording program, once it says its recording started, and the recorder's pid."""
    parent = subprocess.Popen(
        [sys.executable, RECORDING_PARENT, mode, str(out)],
        env={**xvfb.env, "VESK_CAPTURE_BINARY": BINARY}, stdout=subprocess.PIPE, text=True)
    line = parent.stdout.readline()
    assert line, f"the program ended with {parent.wait()} before its recording started"
    return parent, json.loads(line)["recorder"]


def assert_finished(parent, recorder, out):
    parent.stdout.close()
    assert wait_until_ended(recorder, 10), "the recorder is still running"
    assert finished_recording(out)
    assert decoded_frames(str(out / "recording.mp4")) > 0


@pytest.mark.parametrize("mode", ["wait", "wait-thread", "wait-aio"])
def test_a_parent_killed_with_sigkill_takes_the_recorder_down(xvfb, tmp_path, mode):
    out = tmp_path / mode
    parent, recorder = start_parent(xvfb, mode, out)
    time.sleep(1.2)
    # A recorder spawned from a thread that has ended is still recording.
    assert not process_ended(recorder)
    parent.kill()
    assert parent.wait(10) == -signal.SIGKILL
    assert_finished(parent, recorder, out)


def test_a_parent_ended_by_sigterm_takes_the_recorder_down(xvfb, tmp_path):
    out = tmp_path / "sigterm"
    parent, recorder = start_parent(xvfb, "wait", out)
    time.sleep(0.5)
    parent.terminate()
    assert parent.wait(10) == -signal.SIGTERM
    assert_finished(parent, recorder, out)


def test_a_parent_that_returns_stops_its_recorder_on_the_way_out(xvfb, tmp_path):
    out = tmp_path / "return"
    parent, recorder = start_parent(xvfb, "return", out)
    assert parent.wait(20) == 0
    assert_finished(parent, recorder, out)

"""The blocking client against the real recorder on a private Xvfb."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from conftest import BINARY, decoded_frames, environment_for, finished_recording, process_ended

import vesk_capture
from vesk_capture import VeskCaptureError
from vesk_capture._common import die_with_parent


def test_permission_is_granted_on_x11(options):
    assert vesk_capture.permission(**options) == {"screen": True}
    assert vesk_capture.permission(request=True, **options) == {"screen": True}


def test_permission_without_a_display_is_refused_not_an_error():
    assert vesk_capture.permission(binary=BINARY, env=environment_for(None))["screen"] is False


def test_list_returns_the_displays(options):
    result = vesk_capture.list(exclude_pids=[os.getpid()], **options)
    assert "event" not in result
    assert len(result["displays"]) == 1
    display = result["displays"][0]
    assert (display["width"], display["height"], display["main"]) == (640, 480, True)
    assert isinstance(display["id"], int)
    assert isinstance(result["windows"], list)


def test_list_of_a_display_that_cannot_be_opened_is_the_permission_error():
    with pytest.raises(VeskCaptureError) as raised:
        vesk_capture.list(binary=BINARY, env=environment_for(None))
    assert raised.value.code == "permission"
    assert raised.value.message.startswith("Vesk needs the Screen Recording permission.")


def test_a_recording_goes_from_ready_and_started_to_done(options, tmp_path):
    out = tmp_path / "whole" / "deeper"
    recording = vesk_capture.record(out, fps=30, **options)
    assert isinstance(recording.pid, int)
    recording.wait_ready(timeout=20)
    assert recording.ready is True
    assert recording.wait_started(timeout=20) == {"width": 640, "height": 480, "fps": 30}
    assert recording.started == {"width": 640, "height": 480, "fps": 30}
    time.sleep(1.2)
    done = recording.stop(timeout=20)
    assert done["dir"] == str(out)
    assert done["frames"] > 0
    assert done["durationMs"] > 0
    assert {"sourceFrames", "droppedFrames", "clicks"} <= done.keys()
    assert recording.done == done
    assert recording.stop() == done
    assert recording.finished and process_ended(recording.pid), "done is told once the recorder has exited"
    assert recording.error is None
    assert recording.interrupted == []
    assert recording.finished and recording.returncode == 0
    assert finished_recording(out)
    assert decoded_frames(str(out / "recording.mp4")) == done["frames"]


def test_a_with_block_stops_the_recording(options, tmp_path):
    with vesk_capture.record(tmp_path / "with", fps=30, **options) as recording:
        recording.wait_started(timeout=20)
    assert recording.done["frames"] > 0
    assert finished_recording(tmp_path / "with")


def test_an_unknown_window_is_not_found(options, tmp_path):
    recording = vesk_capture.record(tmp_path / "window", window=999999, **options)
    for wait in (recording.wait_ready, recording.wait_started, recording.stop):
        with pytest.raises(VeskCaptureError) as raised:
            wait(timeout=20)
        assert raised.value.code == "not-found"
        assert raised.value.message == "This window is no longer on screen."
    assert raised.value.event == {"event": "error", "code": "not-found",
                                  "message": "This window is no longer on screen."}
    assert str(raised.value) == "not-found: This window is no longer on screen."
    assert recording.error is raised.value
    assert process_ended(recording.pid), "an error is told once the recorder has exited"


def test_a_folder_that_cannot_be_created_is_the_write_error(options, tmp_path):
    (tmp_path / "a-file").write_text("")
    recording = vesk_capture.record(tmp_path / "a-file" / "sub", **options)
    with pytest.raises(VeskCaptureError) as raised:
        recording.wait(timeout=20)
    assert raised.value.code == "write"
    assert raised.value.message.startswith("Could not prepare the recording.")


def test_display_and_window_together_are_refused_before_anything_runs(options, tmp_path):
    with pytest.raises(ValueError):
        vesk_capture.record(tmp_path / "both", display=1, window=2, **options)


def test_a_binary_that_does_not_exist_is_the_spawn_error(tmp_path):
    missing = str(tmp_path / "no-such-recorder")
    for call in (lambda: vesk_capture.list(binary=missing),
                 lambda: vesk_capture.permission(binary=missing),
                 lambda: vesk_capture.record(tmp_path / "out", binary=missing)):
        with pytest.raises(VeskCaptureError) as raised:
            call()
        assert raised.value.code == "spawn"


def test_the_binary_comes_from_vesk_capture_binary_by_default(xvfb, tmp_path, monkeypatch):
    monkeypatch.setenv("VESK_CAPTURE_BINARY", str(tmp_path / "elsewhere"))
    with pytest.raises(VeskCaptureError) as raised:
        vesk_capture.list(env=xvfb.env)
    assert raised.value.code == "spawn"
    monkeypatch.setenv("VESK_CAPTURE_BINARY", BINARY)
    assert len(vesk_capture.list(env=xvfb.env)["displays"]) == 1


def test_a_folder_whose_name_starts_with_dashes_is_still_the_folder(options, tmp_path, monkeypatch):
    # Relative names are taken from the recorder's working folder, which is ours.
    monkeypatch.chdir(tmp_path)
    recording = vesk_capture.record("--dashed", fps=30, **options)
    recording.wait_started(timeout=20)
    assert recording.stop(timeout=20)["dir"] == str(tmp_path / "--dashed")
    assert finished_recording(tmp_path / "--dashed")


def test_kill_with_sigint_stops_a_recording_like_stop(options, tmp_path):
    recording = vesk_capture.record(tmp_path / "sigint", fps=30, **options)
    recording.wait_started(timeout=20)
    time.sleep(0.3)
    recording.kill(signal.SIGINT)
    assert recording.wait(timeout=20)["frames"] > 0
    assert finished_recording(tmp_path / "sigint")


def test_a_recorder_killed_outright_is_the_exited_error(options, tmp_path):
    recording = vesk_capture.record(tmp_path / "sigkill", fps=30, **options)
    recording.wait_ready(timeout=20)
    recording.kill(signal.SIGKILL)
    with pytest.raises(VeskCaptureError) as raised:
        recording.wait(timeout=20)
    assert raised.value.code == "exited"
    assert "SIGKILL" in raised.value.message
    assert recording.returncode == -signal.SIGKILL


def test_waiting_too_long_is_a_timeout(options, tmp_path):
    with vesk_capture.record(tmp_path / "timeout", fps=30, **options) as recording:
        with pytest.raises(TimeoutError):
            recording.wait(timeout=0.2)


def test_an_x_server_that_goes_away_interrupts_and_done_follows(own_xvfb, tmp_path):
    heard = []
    recording = vesk_capture.record(tmp_path / "interrupted", fps=30, binary=BINARY, env=own_xvfb.env,
                                    on_interrupted=heard.append)
    recording.wait_started(timeout=20)
    time.sleep(1.2)
    own_xvfb.stop()
    done = recording.wait(timeout=20)
    assert done["frames"] > 0
    assert len(heard) == 1 and "X display was lost" in heard[0]["message"]
    assert recording.interrupted == heard
    assert finished_recording(tmp_path / "interrupted")
    assert decoded_frames(str(tmp_path / "interrupted" / "recording.mp4")) > 0


PDEATHSIG = """
import ctypes
value = ctypes.c_int()
ctypes.CDLL(None).prctl(2, ctypes.byref(value), 0, 0, 0)  # PR_GET_PDEATHSIG
print(value.value)
"""


def test_children_spawned_from_the_main_thread_get_sigterm_when_it_dies():
    setup = die_with_parent()
    assert setup is not None
    out = subprocess.run([sys.executable, "-c", PDEATHSIG], preexec_fn=setup,
                         capture_output=True, text=True, check=True).stdout
    assert int(out) == signal.SIGTERM


def test_children_spawned_from_another_thread_do_not_die_with_that_thread():
    found = []
    thread = threading.Thread(target=lambda: found.append(die_with_parent()))
    thread.start()
    thread.join()
    assert found == [None]

"""Fixtures of the client tests: the recorder under test, a private Xvfb, and
checks of what a recording leaves behind."""

import os
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# The package from this source tree, not an installed one.
sys.path.insert(0, os.path.dirname(HERE))

BINARY = os.environ.get("VESK_CAPTURE_BINARY") or os.path.join(
    os.environ.get("VESK_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build"), "vesk-capture")
RECORDING_PARENT = os.path.join(HERE, "recording_parent.py")


def environment_for(display):
    """Our environment without any display, plus the given one."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XAUTHORITY", "VESK_BACKEND")}
    if display:
        env["DISPLAY"] = display
    return env


class Xvfb:
    """A private Xvfb on a free display number (-displayfd tells which);
    -noreset keeps it as it is when its last client leaves."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode()
        self.env = environment_for(self.display)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


@pytest.fixture(scope="session")
def xvfb():
    server = Xvfb()
    yield server
    server.stop()


@pytest.fixture
def own_xvfb():
    """An Xvfb of one test's own, which it may stop."""
    server = Xvfb()
    yield server
    server.stop()


@pytest.fixture
def options(xvfb):
    return {"binary": BINARY, "env": xvfb.env}


def process_ended(pid):
    """True once the process is gone (or a zombie nobody reaps)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return True
    return text[text.rindex(")") + 2:].startswith("Z")


def wait_until_ended(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process_ended(pid):
            return True
        time.sleep(0.05)
    return process_ended(pid)


def decoded_frames(video):
    """The frames ffprobe decodes from the video; fails on any problem it reports."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", video],
        capture_output=True, text=True, check=True)
    assert result.stderr.strip() == "", result.stderr
    return int(result.stdout.strip())


def finished_recording(folder):
    """Finished as a normal end finishes it: the video, events.json, no journal."""
    return (os.path.exists(os.path.join(folder, "recording.mp4"))
            and os.path.exists(os.path.join(folder, "events.json"))
            and not os.path.exists(os.path.join(folder, ".vesk-journal")))

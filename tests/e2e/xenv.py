"""Shared helpers for the end-to-end tests: a private Xvfb, the real binary,
fixture clients, and reading JSON lines the way a controlling program does."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from schemas import check_output_event, runs_recorder

BUILD_DIR = os.environ.get("VESK_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build")
BINARY = os.path.join(BUILD_DIR, "vesk-capture")


def fixture(name):
    return os.path.join(BUILD_DIR, "fixtures", name)


def driver(name):
    return os.path.join(BUILD_DIR, "drivers", name)


def base_env(display=None):
    """The environment of a child: ours without any display, plus the given one."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XAUTHORITY")}
    if display:
        env["DISPLAY"] = display
    return env


class XServer:
    """A private Xvfb on a free display number, optionally with a window manager.

    -noreset keeps monitors and the pointer when the last client leaves;
    -displayfd lets the server pick a free number, so tests can run in parallel.
    """

    def __init__(self, width=1920, height=1080, window_manager=False, extra_args=()):
        self.width, self.height = width, height
        self.window_manager = window_manager
        self.extra_args = list(extra_args)
        self.proc = None
        self.wm = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{self.width}x{self.height}x24", "-noreset", "-nolisten", "tcp",
             *self.extra_args],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        if self.window_manager:
            self.start_window_manager()
        return self

    def start_window_manager(self):
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                 env=self.env(), capture_output=True, text=True).stdout
            if "window id" in out:
                self.wait_until_managing()
                return
            time.sleep(0.05)
        raise RuntimeError("the window manager did not start")

    def wait_until_managing(self):
        """Openbox announces itself before it has finished starting and drops the
        windows mapped in between: wait until it has taken in a probe window, and
        then until it has let the probe go, so that no later window inherits the
        probe's id while the window manager still remembers it."""
        deadline = time.time() + 20
        while time.time() < deadline:
            probe = subprocess.Popen([fixture("fixture_window"), "--title", "probe"],
                                     env=self.env(), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
            try:
                window = LineReader(probe).next(timeout=1)
            except TimeoutError:
                window = None
            finally:
                probe.kill()
                probe.wait()
                probe.stdout.close()
            if window is None:
                continue
            while time.time() < deadline:
                clients = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=self.env(),
                                         capture_output=True, text=True).stdout
                if hex(window) not in re.findall(r"0x[0-9a-f]+", clients):
                    return
                time.sleep(0.02)
        raise RuntimeError("the window manager never took in a window")

    def env(self):
        return base_env(self.display)

    def run(self, *command, **kwargs):
        return subprocess.run(list(command), env=self.env(), check=True,
                              capture_output=True, text=True, **kwargs)

    def kill(self):
        if self.wm and self.wm.poll() is None:
            self.wm.kill()
            self.wm.wait()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def __exit__(self, *exc):
        self.kill()


def parse_lines(text, recorder=True):
    """Every line must be one JSON object with an "event" key; the recorder's lines must
    match the published schema of its events (a test program's need not)."""
    events = []
    for line in text.splitlines():
        event = json.loads(line)
        assert isinstance(event, dict) and "event" in event, line
        if recorder:
            check_output_event(event)
        events.append(event)
    return events


def run_vesk(*args, env=None, stdin=subprocess.DEVNULL, timeout=60):
    """Runs the binary to its end; returns (raw stdout, events, exit status, stderr)."""
    proc = subprocess.run([BINARY, *args], env=env if env is not None else base_env(),
                          stdin=stdin, capture_output=True, timeout=timeout)
    out = proc.stdout.decode()
    return out, parse_lines(out), proc.returncode, proc.stderr.decode()


class LineReader:
    """Reads a child's stdout line by line with a time limit, as a controller would."""

    def __init__(self, proc):
        self.proc = proc
        self.buffer = b""
        # The recorder's lines are held against their schema; a test program's are not.
        self.recorder = runs_recorder(proc.args)

    def next(self, timeout=20):
        deadline = time.time() + timeout
        import select
        while b"\n" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError("no line from the child in time; got " + repr(self.buffer))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise EOFError("the child closed its output; got " + repr(self.buffer))
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        event = json.loads(line)
        return check_output_event(event) if self.recorder else event

    def rest(self, timeout=30):
        """Everything until the child ends."""
        out, _ = self.proc.communicate(timeout=timeout)
        text = self.buffer + out
        self.buffer = b""
        return parse_lines(text.decode(), self.recorder)


def start_recorder(test, argv, env):
    """Starts a recording (argv: the whole command) and waits for "ready" and "started";
    returns (process, reader, those two events). The process is ended with the test."""
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    test.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(),
                             proc.stdin.close(), proc.stdout.close()))
    reader = LineReader(proc)
    events = [reader.next()]
    if events[0]["event"] != "error":
        events.append(reader.next())
    test.assertEqual(sorted(e["event"] for e in events), ["ready", "started"], events)
    return proc, reader, events


def temp_dir(test):
    path = tempfile.mkdtemp(prefix="vesk-e2e-")
    test.addCleanup(shutil.rmtree, path, ignore_errors=True)
    return path

"""What the blocking and the asyncio clients share: arguments, reading the
recorder's lines, errors, and making sure no recorder outlives this process."""

import atexit
import json
import os
import signal
import sys
import threading

# A list event names every window on screen; asyncio's default 64 KiB line
# limit could be too small for it.
LINE_LIMIT = 16 * 1024 * 1024


class VeskCaptureError(Exception):
    """A failure of the recorder or of running it.

    ``code`` is the recorder's error code ("usage", "permission", "not-found",
    "start", "write", "no-frames", "nothing-to-recover"), or "spawn" (the binary
    could not be started) or "exited" (it ended without a result). ``event`` is
    the recorder's error line as a dict, when there was one.
    """

    def __init__(self, code, message, event=None):
        super().__init__(code, message)
        self.code = code
        self.message = message
        self.event = event

    def __str__(self):
        return f"{self.code}: {self.message}"


def binary_of(binary):
    return binary or os.environ.get("VESK_CAPTURE_BINARY") or "vesk-capture"


def _path_argument(path):
    # The recorder takes a word starting with "--" as the next option.
    text = os.fspath(path)
    return "./" + text if text.startswith("-") else text


def _pid_arguments(pids):
    args = []
    for pid in pids or ():
        args += ["--exclude-pid", str(pid)]
    return args


def permission_arguments(request):
    return ["permission"] + (["--request"] if request else [])


def list_arguments(exclude_pids):
    return ["list"] + _pid_arguments(exclude_pids)


def record_arguments(out, fps, display, window, exclude_pids):
    if display is not None and window is not None:
        raise ValueError("record: give either display or window, not both")
    args = ["record", "--out", _path_argument(out)]
    if fps is not None:
        args += ["--fps", str(fps)]
    if display is not None:
        args += ["--display", str(display)]
    if window is not None:
        args += ["--window", str(window)]
    return args + _pid_arguments(exclude_pids)


def parse_line(raw):
    """The event of one line of output, or None for anything else."""
    try:
        event = json.loads(raw)
    except ValueError:
        return None
    if isinstance(event, dict) and isinstance(event.get("event"), str):
        return event
    return None


def members(event):
    return {key: value for key, value in event.items() if key != "event"}


def error_of(event):
    return VeskCaptureError(str(event.get("code")), str(event.get("message")), event)


def spawn_error(binary, error):
    return VeskCaptureError("spawn", f"Could not start {binary}: {error}")


def ended_without_result(returncode):
    if returncode is not None and returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        why = f"was ended by {name}"
    else:
        why = f"exited with status {returncode}"
    return VeskCaptureError("exited", f"vesk-capture {why} without a result.")


def one_shot_result(output, wanted, returncode):
    """The members of the wanted event in a command's whole output, or the error."""
    for raw in output.splitlines():
        event = parse_line(raw)
        if event is None:
            continue
        if event["event"] == "error":
            raise error_of(event)
        if event["event"] == wanted:
            return members(event)
    raise ended_without_result(returncode)


_PR_SET_PDEATHSIG = 1


def die_with_parent():
    """A preexec_fn that has the kernel send the recorder SIGTERM when this
    process dies, however it dies; None where that cannot work.

    The kernel ties the signal to the thread that spawned the child, not to the
    process: a recorder spawned from another thread would be stopped when that
    thread ends. Those rely on the end of their standard input instead, which
    comes when this process dies too.
    """
    if not sys.platform.startswith("linux"):
        return None
    if threading.current_thread() is not threading.main_thread():
        return None
    try:
        import ctypes

        prctl = ctypes.CDLL(None, use_errno=True).prctl
        prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4
        prctl.restype = ctypes.c_int
    except (ImportError, OSError, AttributeError):
        return None
    parent = os.getpid()

    def setup():
        prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        # The parent may have died before the signal was asked for.
        if os.getppid() != parent:
            os._exit(1)

    return setup


class _LiveRecorders:
    """Recorders still running, each with a way to send it SIGTERM, which a
    recording takes as a stop request and finishes its file."""

    def __init__(self):
        self._lock = threading.Lock()
        self._terminators = {}
        atexit.register(self.terminate_all)

    def add(self, key, terminate):
        with self._lock:
            self._terminators[key] = terminate

    def discard(self, key):
        with self._lock:
            self._terminators.pop(key, None)

    def terminate_all(self):
        with self._lock:
            terminators = list(self._terminators.values())
        for terminate in terminators:
            try:
                terminate()
            except OSError:
                pass  # already gone


live_recorders = _LiveRecorders()

"""Drive the vesk-capture screen recorder: permission, list, record and stop.

The blocking API. ``vesk_capture.aio`` has the same functions as coroutines.
Standard library only.
"""

import signal
import subprocess
import threading

from ._common import (
    VeskCaptureError,
    binary_of,
    die_with_parent,
    ended_without_result,
    error_of,
    list_arguments,
    live_recorders,
    members,
    one_shot_result,
    parse_line,
    permission_arguments,
    record_arguments,
    spawn_error,
)

__all__ = ["VeskCaptureError", "Recording", "permission", "list", "record"]


def _spawn(binary, args, env, stdin):
    binary = binary_of(binary)
    try:
        # The recorder's standard input is a pipe only this process holds: when
        # it dies, however it dies, the recorder sees the end of its input and
        # finishes the file.
        process = subprocess.Popen(
            [binary, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=env, preexec_fn=die_with_parent())
    except OSError as error:
        raise spawn_error(binary, error) from error
    live_recorders.add(process, lambda: process.poll() is None and process.send_signal(signal.SIGTERM))
    return process


def _one_shot(args, wanted, binary, env, timeout):
    process = _spawn(binary, args, env, subprocess.DEVNULL)
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise TimeoutError(f"vesk-capture {args[0]} did not answer within {timeout} s") from None
    finally:
        live_recorders.discard(process)
    return one_shot_result(output, wanted, process.returncode)


def permission(*, request=False, binary=None, env=None, timeout=None):
    """Whether the screen may be recorded: {"screen": bool, "reason"?: str}.

    ``request`` may show the system's dialog. ``env`` is the recorder's whole
    environment (default: this process's); ``binary`` defaults to env
    VESK_CAPTURE_BINARY, else ``vesk-capture`` on PATH.
    """
    return _one_shot(permission_arguments(request), "permission", binary, env, timeout)


def list(*, exclude_pids=(), binary=None, env=None, timeout=None):  # noqa: A001 - the command's name
    """What can be filmed: {"displays": [...], "windows": [...]}."""
    return _one_shot(list_arguments(exclude_pids), "list", binary, env, timeout)


def record(out, *, fps=None, display=None, window=None, exclude_pids=(), binary=None, env=None,
           on_interrupted=None):
    """Starts a recording into the folder ``out`` and returns its Recording.

    ``display`` or ``window`` is an id from list() (default: the main display).
    ``on_interrupted(info)`` is called, on the reading thread, when the capture
    stops by itself; the recording is finished anyway and done follows.
    Raises VeskCaptureError "spawn" when the binary cannot be started.
    """
    args = record_arguments(out, fps, display, window, exclude_pids)
    return Recording(_spawn(binary, args, env, subprocess.PIPE), on_interrupted)


class Recording:
    """One running recorder.

    Attributes, set as the recorder reports: ``ready`` (bool), ``started``
    ({"width", "height", "fps"} or None), ``done`` (the summary or None),
    ``error`` (a VeskCaptureError or None), ``interrupted`` (a list of
    {"message"}), ``returncode`` (None while it runs).
    """

    def __init__(self, process, on_interrupted=None):
        self._process = process
        self._on_interrupted = on_interrupted
        self._changed = threading.Condition()
        self._stop_sent = False
        self._ended = False
        self.pid = process.pid
        self.ready = False
        self.started = None
        self.done = None
        self.error = None
        self.interrupted = []
        self.returncode = None
        self._reader = threading.Thread(target=self._read, name=f"vesk-capture {self.pid}", daemon=True)
        self._reader.start()

    def _read(self):
        with self._process.stdout as output:
            for raw in output:
                event = parse_line(raw)
                if event is not None:
                    self._take(event)
        returncode = self._process.wait()
        live_recorders.discard(self._process)
        with self._changed:
            # Our end of its input; stop() no longer writes to it.
            self._stop_sent = True
            self._process.stdin.close()
        with self._changed:
            self.returncode = returncode
            if self.done is None and self.error is None:
                self.error = ended_without_result(returncode)
            self._ended = True
            self._changed.notify_all()

    def _take(self, event):
        kind = event["event"]
        info = members(event)
        with self._changed:
            if kind == "ready":
                self.ready = True
            elif kind == "started":
                self.started = info
            elif kind == "interrupted":
                self.interrupted.append(info)
            elif kind == "done" and self.error is None:
                self.done = info
            elif kind == "error" and self.done is None and self.error is None:
                self.error = error_of(event)
            self._changed.notify_all()
        if kind == "interrupted" and self._on_interrupted is not None:
            self._on_interrupted(info)

    def _wait_for(self, have, timeout, what):
        # A failure is told once the recorder has exited, which it does right
        # after its error line: nothing is left running when it is raised.
        with self._changed:
            if not self._changed.wait_for(lambda: have() or self._ended, timeout):
                raise TimeoutError(f"vesk-capture: no {what} within {timeout} s")
            if have():
                return
            raise self.error

    @property
    def finished(self):
        """True once the recorder has exited."""
        return self._ended

    def wait_ready(self, timeout=None):
        """Waits until the capture runs; raises the recording's VeskCaptureError."""
        self._wait_for(lambda: self.ready, timeout, "ready")

    def wait_started(self, timeout=None):
        """Waits for the first picture; returns {"width", "height", "fps"}."""
        self._wait_for(lambda: self.started is not None, timeout, "started")
        return self.started

    def wait(self, timeout=None):
        """Waits, without asking it to stop, until the recorder has exited; returns the done summary."""
        self._wait_for(lambda: self.done is not None and self._ended, timeout, "done")
        return self.done

    def stop(self, timeout=None):
        """Sends the stop request; returns the done summary once the recorder has exited."""
        with self._changed:
            if not self._stop_sent:
                self._stop_sent = True
                try:
                    self._process.stdin.write(b"stop\n")
                    self._process.stdin.close()
                except OSError:
                    pass  # it has ended already; wait() tells how
        return self.wait(timeout)

    def kill(self, sig=signal.SIGTERM):
        """Sends a signal to the recorder. SIGINT, SIGTERM and SIGHUP stop a
        recording once it is ready; SIGKILL leaves its file as a crash would."""
        if not self._ended:
            try:
                self._process.send_signal(sig)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if not self._ended:
            try:
                self.stop()
            except VeskCaptureError:
                if kind is None:
                    raise
        return False

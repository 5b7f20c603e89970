"""The asyncio API: the same functions as vesk_capture, as coroutines.

    recording = await aio.record("demo")
    await recording.wait_started()
    summary = await recording.stop()
"""

import asyncio
import os
import signal

from ._common import (
    LINE_LIMIT,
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


async def _spawn(binary, args, env, stdin):
    binary = binary_of(binary)
    try:
        # As in the blocking API: our pipe on the recorder's standard input, and
        # SIGTERM from the kernel when this process dies.
        process = await asyncio.create_subprocess_exec(
            binary, *args, stdin=stdin, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.DEVNULL, env=env, preexec_fn=die_with_parent(),
            limit=LINE_LIMIT)
    except OSError as error:
        raise spawn_error(binary, error) from error

    def terminate():
        if process.returncode is None:
            os.kill(process.pid, signal.SIGTERM)

    live_recorders.add(process, terminate)
    return process


async def _one_shot(args, wanted, binary, env):
    process = await _spawn(binary, args, env, asyncio.subprocess.DEVNULL)
    try:
        output, _ = await process.communicate()
    finally:
        if process.returncode is None:
            # Cancelled: leave nothing running.
            process.kill()
            await process.wait()
        live_recorders.discard(process)
    return one_shot_result(output, wanted, process.returncode)


async def permission(*, request=False, binary=None, env=None):
    """Whether the screen may be recorded: {"screen": bool, "reason"?: str}."""
    return await _one_shot(permission_arguments(request), "permission", binary, env)


async def list(*, exclude_pids=(), binary=None, env=None):  # noqa: A001 - the command's name
    """What can be filmed: {"displays": [...], "windows": [...]}."""
    return await _one_shot(list_arguments(exclude_pids), "list", binary, env)


async def record(out, *, fps=None, display=None, window=None, exclude_pids=(), binary=None, env=None,
                 on_interrupted=None):
    """Starts a recording into the folder ``out`` and returns its Recording once
    the recorder runs (before "ready": see Recording.wait_ready)."""
    args = record_arguments(out, fps, display, window, exclude_pids)
    return Recording(await _spawn(binary, args, env, asyncio.subprocess.PIPE), on_interrupted)


class Recording:
    """One running recorder, read by a task of the running loop.

    The same attributes as vesk_capture.Recording: ``ready``, ``started``,
    ``done``, ``error``, ``interrupted``, ``returncode``; ``on_interrupted`` is
    called in the loop.
    """

    def __init__(self, process, on_interrupted=None):
        self._process = process
        self._on_interrupted = on_interrupted
        self._changed = asyncio.Condition()
        self._stop_sent = False
        self._ended = False
        self.pid = process.pid
        self.ready = False
        self.started = None
        self.done = None
        self.error = None
        self.interrupted = []
        self.returncode = None
        self._reader = asyncio.get_running_loop().create_task(self._read())

    async def _read(self):
        while True:
            try:
                raw = await self._process.stdout.readline()
            except ValueError:
                continue  # a line over the limit, which asyncio has dropped
            if not raw:
                break
            event = parse_line(raw)
            if event is not None:
                await self._take(event)
        returncode = await self._process.wait()
        live_recorders.discard(self._process)
        # Our end of its input, or the transport outlives the loop.
        self._process.stdin.close()
        async with self._changed:
            self.returncode = returncode
            if self.done is None and self.error is None:
                self.error = ended_without_result(returncode)
            self._ended = True
            self._changed.notify_all()

    async def _take(self, event):
        kind = event["event"]
        info = members(event)
        async with self._changed:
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

    async def _wait_for(self, have):
        # As in the blocking API: a failure is told once the recorder has exited.
        async with self._changed:
            await self._changed.wait_for(lambda: have() or self._ended)
            if have():
                return
            raise self.error

    @property
    def finished(self):
        """True once the recorder has exited."""
        return self._ended

    async def wait_ready(self):
        """Waits until the capture runs; raises the recording's VeskCaptureError."""
        await self._wait_for(lambda: self.ready)

    async def wait_started(self):
        """Waits for the first picture; returns {"width", "height", "fps"}."""
        await self._wait_for(lambda: self.started is not None)
        return self.started

    async def wait(self):
        """Waits, without asking it to stop, until the recorder has exited; returns the done summary."""
        await self._wait_for(lambda: self.done is not None and self._ended)
        return self.done

    async def stop(self):
        """Sends the stop request; returns the done summary once the recorder has exited."""
        if not self._stop_sent and not self._ended:
            self._stop_sent = True
            try:
                self._process.stdin.write(b"stop\n")
                await self._process.stdin.drain()
                self._process.stdin.close()
            except (OSError, RuntimeError):
                pass  # it has ended already; wait() tells how
        return await self.wait()

    def kill(self, sig=signal.SIGTERM):
        """Sends a signal to the recorder (see vesk_capture.Recording.kill)."""
        if not self._ended:
            try:
                self._process.send_signal(sig)
            except (OSError, ProcessLookupError):
                pass

    async def __aenter__(self):
        return self

    async def __aexit__(self, kind, value, traceback):
        if not self._ended:
            try:
                await self.stop()
            except VeskCaptureError:
                if kind is None:
                    raise
        return False

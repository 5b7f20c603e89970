"""The asyncio client against the real recorder on a private Xvfb."""

import asyncio
import signal

import pytest

from conftest import BINARY, decoded_frames, environment_for, finished_recording

from vesk_capture import VeskCaptureError, aio


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 60))


def test_permission_and_list(options):
    async def main():
        return await aio.permission(**options), await aio.list(**options)
    granted, listed = run(main())
    assert granted == {"screen": True}
    assert [(d["width"], d["height"]) for d in listed["displays"]] == [(640, 480)]


def test_list_without_a_display_is_the_permission_error():
    with pytest.raises(VeskCaptureError) as raised:
        run(aio.list(binary=BINARY, env=environment_for(None)))
    assert raised.value.code == "permission"


def test_a_recording_goes_from_ready_and_started_to_done(options, tmp_path):
    out = tmp_path / "aio"

    async def main():
        recording = await aio.record(out, fps=30, **options)
        await recording.wait_ready()
        started = await recording.wait_started()
        await asyncio.sleep(1.2)
        done = await recording.stop()
        return recording, started, done

    recording, started, done = run(main())
    assert recording.ready is True
    assert started == {"width": 640, "height": 480, "fps": 30}
    assert done["dir"] == str(out) and done["frames"] > 0
    assert recording.done == done and recording.returncode == 0
    assert finished_recording(out)
    assert decoded_frames(str(out / "recording.mp4")) == done["frames"]


def test_an_async_with_block_stops_the_recording(options, tmp_path):
    async def main():
        async with await aio.record(tmp_path / "with", fps=30, **options) as recording:
            await recording.wait_started()
        return recording.done

    assert run(main())["frames"] > 0
    assert finished_recording(tmp_path / "with")


def test_an_unknown_window_is_not_found(options, tmp_path):
    async def main():
        recording = await aio.record(tmp_path / "window", window=999999, **options)
        errors = []
        for wait in (recording.wait_ready, recording.wait_started, recording.stop):
            try:
                await wait()
            except VeskCaptureError as error:
                errors.append(error)
        return errors

    errors = run(main())
    assert [(e.code, e.message) for e in errors] == [("not-found", "This window is no longer on screen.")] * 3


def test_a_folder_that_cannot_be_created_is_the_write_error(options, tmp_path):
    (tmp_path / "a-file").write_text("")

    async def main():
        return await (await aio.record(tmp_path / "a-file" / "sub", **options)).wait()

    with pytest.raises(VeskCaptureError) as raised:
        run(main())
    assert raised.value.code == "write"


def test_a_binary_that_does_not_exist_is_the_spawn_error(tmp_path):
    with pytest.raises(VeskCaptureError) as raised:
        run(aio.record(tmp_path / "out", binary=str(tmp_path / "no-such-recorder")))
    assert raised.value.code == "spawn"


def test_a_recorder_killed_outright_is_the_exited_error(options, tmp_path):
    async def main():
        recording = await aio.record(tmp_path / "sigkill", fps=30, **options)
        await recording.wait_ready()
        recording.kill(signal.SIGKILL)
        await recording.wait()

    with pytest.raises(VeskCaptureError) as raised:
        run(main())
    assert raised.value.code == "exited"


def test_an_x_server_that_goes_away_interrupts_and_done_follows(own_xvfb, tmp_path):
    heard = []

    async def main():
        recording = await aio.record(tmp_path / "interrupted", fps=30, binary=BINARY, env=own_xvfb.env,
                                     on_interrupted=heard.append)
        await recording.wait_started()
        await asyncio.sleep(1.2)
        own_xvfb.stop()
        return await recording.wait()

    assert run(main())["frames"] > 0
    assert len(heard) == 1 and "X display was lost" in heard[0]["message"]
    assert finished_recording(tmp_path / "interrupted")

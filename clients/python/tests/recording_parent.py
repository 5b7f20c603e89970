"""A program that records with the client and then meets its end in one of
several ways, for the tests of what happens to the recorder then.

Usage: python3 recording_parent.py MODE OUT
  wait         records with the blocking API until something ends this process
  wait-thread  the same, the recording started from another thread
  wait-aio     the same with the asyncio API
  return       returns from the program while recording (atexit's turn)
It prints one JSON line once the recording started: {"recorder": PID}.
The binary comes from VESK_CAPTURE_BINARY and the display from DISPLAY.
"""

import asyncio
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import vesk_capture  # noqa: E402
from vesk_capture import aio  # noqa: E402


def say(recording):
    print(json.dumps({"recorder": recording.pid}), flush=True)


def main(mode, out):
    if mode == "wait-aio":
        async def run():
            recording = await aio.record(out, fps=30)
            await recording.wait_started()
            say(recording)
            await asyncio.sleep(3600)
        asyncio.run(run())
        return
    if mode == "wait-thread":
        holder = []
        thread = threading.Thread(target=lambda: holder.append(vesk_capture.record(out, fps=30)))
        thread.start()
        thread.join()
        recording = holder[0]
    else:
        recording = vesk_capture.record(out, fps=30)
    recording.wait_started(timeout=20)
    say(recording)
    if mode == "return":
        time.sleep(1)
        return
    time.sleep(3600)


if __name__ == "__main__":
    main(*sys.argv[1:])

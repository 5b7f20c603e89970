"""The published schemas themselves: valid draft 2020-12, and strict enough to catch the
faults a client would trip over (a missing or misspelt member, an unknown event or code,
a wrong type), shown on small examples of the real outputs."""

import copy
import unittest

from schemas import check_event_log, check_output_event

DONE = {"event": "done", "dir": "/tmp/rec", "durationMs": 2500.0, "frames": 75,
        "sourceFrames": 60, "droppedFrames": 0, "clicks": 1}
LOG = {
    "version": 1, "source": "desktop",
    "video": {"file": "recording.mp4", "fps": 30, "durationMs": 2500.0, "width": 1600,
              "height": 1200},
    "viewport": {"width": 800.0, "height": 600.0, "deviceScaleFactor": 2.0},
    "coordinates": "Points relative to the top-left corner of the filmed area. Multiply by "
                   "deviceScaleFactor for video pixels.",
    "time": "milliseconds since the first video frame (video t=0).",
    "capture": {"kind": "window", "app": "xterm", "title": "", "displayId": 1,
                "cornerRadius": 10, "sourceFrames": 60, "droppedFrames": 0,
                "avgSourceFps": 24.0, "recordedAt": "2026-12-18T03:00:41Z", "os": "Linux 6.18",
                "observedInput": {"pointer": True, "buttons": True, "keys": True,
                                  "wheel": True}},
    "pointer": [{"t": 0, "x": 10.0, "y": 20.0}, {"t": 2500.0, "x": -3.5, "y": 20.0}],
    "actions": [
        {"id": 1, "type": "click", "button": "left", "tStart": 200.0, "tDown": 200.0,
         "tUp": 290.0, "tEnd": 290.0, "point": {"x": 100.0, "y": 50.0}},
        {"id": 2, "type": "scroll", "tStart": 400.0, "tEnd": 400.0},
        {"id": 3, "type": "type", "tStart": 1000.0, "tEnd": 2000.0,
         "keys": [{"t": 1000.0}, {"t": 1000.0}, {"t": 2000.0}]},
    ],
    "dom": [],
}


def changed(value, path, new):
    """A deep copy with the member at path (keys and indexes) set to new, or removed."""
    result = copy.deepcopy(value)
    target = result
    for key in path[:-1]:
        target = target[key]
    if new is KeyError:
        del target[path[-1]]
    else:
        target[path[-1]] = new
    return result


class SchemaTest(unittest.TestCase):
    def test_output_events_match_and_faults_do_not(self):
        for event in ({"event": "ready"}, {"event": "permission", "screen": True},
                      {"event": "permission", "screen": False, "reason": "why"},
                      {"event": "started", "width": 640, "height": 360, "fps": 30},
                      {"event": "interrupted", "message": "The display went away."},
                      {"event": "error", "code": "nothing-to-recover", "message": "m"},
                      {"event": "list", "displays": [{"id": 1, "name": "screen", "x": 0, "y": 0,
                                                      "width": 640, "height": 360, "scale": 1,
                                                      "main": True}], "windows": []},
                      DONE):
            check_output_event(event)
        faults = {
            "unknown event": {"event": "finished"},
            "unknown code": {"event": "error", "code": "oops", "message": "m"},
            "done without frames": changed(DONE, ["frames"], KeyError),
            "done with a text count": changed(DONE, ["clicks"], "1"),
            "done with a member more": changed(DONE, ["extra"], 1),
            "started at zero fps": {"event": "started", "width": 640, "height": 360, "fps": 0},
            "a window with no title": {"event": "list", "displays": [], "windows": [
                {"id": 1, "title": "", "app": "a", "bundleId": "b", "x": 0, "y": 0,
                 "width": 10, "height": 10}]},
        }
        for name, event in faults.items():
            with self.subTest(name), self.assertRaises(AssertionError):
                check_output_event(event)

    def test_the_event_log_matches_and_faults_do_not(self):
        check_event_log(LOG)
        check_event_log(changed(LOG, ["capture"], {
            "kind": "display", "name": "screen", "displayId": 0, "sourceFrames": 1,
            "droppedFrames": 0, "avgSourceFps": 0.4, "recordedAt": "2026-12-18T03:00:41Z",
            "os": "Linux 6.18"}))
        faults = {
            "a member more": changed(LOG, ["extra"], []),
            "another video file": changed(LOG, ["video", "file"], "other.mp4"),
            "a negative time": changed(LOG, ["pointer", 0, "t"], -0.1),
            "a click without its point": changed(LOG, ["actions", 0, "point"], KeyError),
            "a middle button": changed(LOG, ["actions", 0, "button"], "middle"),
            "typing of two keys": changed(LOG, ["actions", 2, "keys"], [{"t": 1.0}, {"t": 2.0}]),
            "a key's code": changed(LOG, ["actions", 2, "keys", 0, "code"], 30),
            "a window capture without its title": changed(LOG, ["capture", "title"], KeyError),
            "a display capture with a window's members": changed(LOG, ["capture", "kind"],
                                                                  "display"),
            "a local time": changed(LOG, ["capture", "recordedAt"], "2026-12-18T04:00:41+01:00"),
            "something in dom": changed(LOG, ["dom"], [{}]),
            "input seen without keys": changed(LOG, ["capture", "observedInput", "keys"],
                                               KeyError),
            "input seen as a word": changed(LOG, ["capture", "observedInput", "wheel"], "yes"),
            "an empty note": changed(LOG, ["capture", "observedInput", "note"], ""),
        }
        for name, log in faults.items():
            with self.subTest(name), self.assertRaises(AssertionError):
                check_event_log(log)


if __name__ == "__main__":
    unittest.main()

"""The list command against a real X server: displays from RandR monitors,
windows from a real X client, with and without a window manager."""

import re
import subprocess
import time
import unittest

from xenv import XServer, LineReader, base_env, fixture, run_vesk

PERMISSION_PREFIX = "Vesk needs the Screen Recording permission. "


def start_windows(test, x, *args):
    """Starts the fixture client; returns (process, window ids in the order given)."""
    proc = subprocess.Popen([fixture("fixture_window"), *args], env=x.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close(), proc.stderr.close()))
    reader = LineReader(proc)
    count = 1 + args.count("--window")
    return proc, [reader.next(timeout=30) for _ in range(count)]


def list_event(test, x, *args):
    out, events, status, err = run_vesk("list", *args, env=x.env())
    test.assertEqual(status, 0, out)
    test.assertEqual(err, "")
    test.assertEqual(len(events), 1, out)
    test.assertTrue(out.startswith('{"displays":[') and out.endswith("}\n"), out)
    test.assertEqual(events[0]["event"], "list")
    return events[0]


def windows_by_id(event):
    return {w["id"]: w for w in event["windows"]}


def wait_for_list(test, x, predicate, *args, timeout=30):
    """The list event once predicate holds: a window manager works on its own time."""
    deadline = time.time() + timeout
    while True:
        event = list_event(test, x, *args)
        if predicate(event):
            return event
        if time.time() > deadline:
            test.fail("the list never reached the expected state: " + repr(event))
        time.sleep(0.1)


def xprop_numbers(x, window, name):
    """The numbers of a property, or None when it is not set; window "-root" for the root."""
    where = ["-root"] if window == "-root" else ["-id", str(window)]
    out = x.run("xprop", *where, name).stdout
    values = re.split(r"=|#", out, maxsplit=1)
    if len(values) < 2:
        return None
    return [int(n, 0) for n in re.findall(r"0x[0-9a-f]+|\d+", values[1])]


def client_position(x, window):
    out = x.run("xwininfo", "-id", str(window)).stdout
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1)),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1)))


class NoScreenTest(unittest.TestCase):
    def test_exactly_one_permission_error(self):
        cases = {
            "no display": (base_env(), "DISPLAY"),
            "display that does not exist": (base_env(":987"), ":987"),
            "wayland session": (dict(base_env(":987"), WAYLAND_DISPLAY="wayland-0",
                                     XDG_SESSION_TYPE="wayland"), "Wayland"),
        }
        for name, (env, mentioned) in cases.items():
            with self.subTest(case=name):
                out, events, status, err = run_vesk("list", "--exclude-pid", "1", env=env)
                self.assertEqual(status, 1)
                self.assertEqual(err, "")
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertEqual(sorted(events[0]), ["code", "event", "message"])
                self.assertEqual(events[0]["event"], "error")
                self.assertEqual(events[0]["code"], "permission")
                message = events[0]["message"]
                self.assertTrue(message.startswith(PERMISSION_PREFIX), message)
                self.assertIn(mentioned, message[len(PERMISSION_PREFIX):])


class WithoutWindowManagerTest(unittest.TestCase):
    def test_window_rules(self):
        with XServer(1920, 1080) as x:
            proc, ids = start_windows(
                self, x,
                "--title", "Main window", "--class", "editor", "Editor", "--at", "10", "20",
                "--size", "800", "600", "--color", "ff0000",
                "--window", "--title", "Second", "--class", "editor", "Editor",
                "--at", "900", "20", "--size", "160", "120",
                "--window", "--title", "Too narrow", "--at", "900", "300", "--size", "159", "300",
                "--window", "--title", "Too low", "--at", "900", "700", "--size", "300", "119",
                "--window", "--title", "", "--at", "1200", "20", "--size", "300", "300",
                "--window", "--at", "1200", "400", "--size", "300", "300",
                "--window", "--title", "Dock", "--type", "dock", "--at", "0", "1000",
                "--size", "1920", "80",
                "--window", "--title", "Menu", "--override-redirect", "--at", "1500", "500",
                "--size", "300", "300",
                "--window", "--title", "Dialog", "--type", "dialog", "--at", "1500", "20",
                "--size", "300", "200",
                "--window", "--title", "Desktop", "--type", "desktop", "--size", "1920", "1080")
            main, second, _, _, _, _, _, _, dialog, _ = ids

            event = list_event(self, x)
            # The stacking order of the root's children, frontmost first.
            self.assertEqual([w["id"] for w in event["windows"]], [dialog, second, main])
            self.assertEqual(windows_by_id(event)[main], {
                "id": main, "title": "Main window", "app": "Editor", "bundleId": "editor",
                "x": 10, "y": 20, "width": 800, "height": 600})
            self.assertEqual(windows_by_id(event)[second]["width"], 160)
            self.assertEqual(windows_by_id(event)[second]["height"], 120)
            # One process is one application, named by the first window that names it.
            self.assertEqual(windows_by_id(event)[dialog]["app"], "Editor")

            # A window taken off the screen is gone from the next list.
            x.run("xdotool", "windowunmap", "--sync", str(main))
            self.assertEqual([w["id"] for w in list_event(self, x)["windows"]], [dialog, second])

    def test_each_window_names_its_own_application(self):
        # One process, two launchers: each window keeps its own WM_CLASS and
        # application id; a window that names none takes its process's, which
        # the frontmost window that names one gives (the last one mapped here).
        with XServer(1280, 720) as x:
            _, ids = start_windows(
                self, x,
                "--title", "Editor", "--class", "editor", "Editor", "--size", "400", "300",
                "--window", "--title", "Terminal", "--class", "term", "Term",
                "--app-id", "org.example.Term", "--at", "500", "0", "--size", "400", "300",
                "--window", "--title", "Unnamed", "--at", "0", "400", "--size", "400", "300")
            editor, terminal, unnamed = ids
            windows = windows_by_id(list_event(self, x))
            self.assertEqual({k: windows[editor][k] for k in ("app", "bundleId")},
                             {"app": "Editor", "bundleId": "editor"})
            self.assertEqual({k: windows[terminal][k] for k in ("app", "bundleId")},
                             {"app": "Term", "bundleId": "org.example.Term"})
            self.assertEqual({k: windows[unnamed][k] for k in ("app", "bundleId")},
                             {"app": "Term", "bundleId": "org.example.Term"})

    def test_titles_in_old_encodings_and_broken_utf8(self):
        def raw(data):
            """Bytes that reach the fixture's argv unchanged."""
            return data.decode("utf-8", "surrogateescape")

        with XServer(1280, 720) as x:
            _, ids = start_windows(
                self, x,
                "--wm-name", raw(b"Caf\xe9 cr\xe8me"), "--size", "300", "200",
                "--window", "--title", "ok \u00e9\u20ac", "--at", "400", "0", "--size", "300", "200",
                "--window", "--title", "tab/\u00e9", "--wm-name", "ignored", "--at", "0", "300",
                "--size", "300", "200",
                "--window", "--title", raw(b"bad \xff\xfe end"), "--at", "400", "300",
                "--size", "300", "200")
            latin1, utf8, both, broken = ids

            event = list_event(self, x)
            titles = {w["id"]: w["title"] for w in event["windows"]}
            self.assertEqual(titles, {latin1: "Caf\u00e9 cr\u00e8me", utf8: "ok \u00e9\u20ac",
                                      both: "tab/\u00e9", broken: "bad \ufffd\ufffd end"})
            # Without WM_CLASS the application is named after its process.
            self.assertEqual({(w["app"], w["bundleId"]) for w in event["windows"]},
                             {("fixture_window", "")})

    def test_exclude_pid(self):
        with XServer(1280, 720) as x:
            first, (a, b) = start_windows(self, x, "--title", "A", "--window", "--title", "B",
                                          "--at", "400", "0")
            second, (c,) = start_windows(self, x, "--title", "C", "--at", "0", "300")
            cases = [
                ((), {a, b, c}),
                (("--exclude-pid", str(first.pid)), {c}),
                (("--exclude-pid", "+" + str(second.pid)), {a, b}),
                (("--exclude-pid", str(first.pid), "--exclude-pid", str(second.pid)), set()),
                (("--exclude-pid", "abc"), {a, b, c}),
                (("--exclude-pid", str(first.pid) + "x"), {a, b, c}),
                (("--exclude-pid", str(first.pid + 2**32)), {a, b, c}),
            ]
            for args, expected in cases:
                with self.subTest(args=args):
                    self.assertEqual(set(windows_by_id(list_event(self, x, *args))), expected)

    def test_pid_from_the_window_when_the_server_cannot_tell(self):
        with XServer(1280, 720, extra_args=("-extension", "X-Resource")) as x:
            _, (claimed, unclaimed) = start_windows(
                self, x, "--title", "Claimed", "--net-wm-pid", "4242", "--app-id", "org.example.Claimed",
                "--window", "--title", "Unclaimed", "--at", "400", "0")
            event = list_event(self, x)
            # No process id, no owner: the window is not listed.
            self.assertEqual(list(windows_by_id(event)), [claimed])
            self.assertEqual(windows_by_id(event)[claimed]["bundleId"], "org.example.Claimed")
            self.assertEqual(list_event(self, x, "--exclude-pid", "4242")["windows"], [])


class MonitorsTest(unittest.TestCase):
    def test_two_monitors_on_one_root(self):
        with XServer(3840, 1080) as x:
            x.run("xrandr", "--setmonitor", "A", "1920/508x1080/286+0+0", "screen")
            x.run("xrandr", "--setmonitor", "*B", "1920/508x1080/286+1920+0", "none")
            event = list_event(self, x)
            displays = {d["name"]: d for d in event["displays"]}
            self.assertEqual(sorted(displays), ["A", "B"])
            for name, left, main in (("A", 0, False), ("B", 1920, True)):
                self.assertEqual({k: displays[name][k] for k in ("x", "y", "width", "height",
                                                                 "scale", "main")},
                                 {"x": left, "y": 0, "width": 1920, "height": 1080, "scale": 1,
                                  "main": main})
            # A shows the output "screen" and takes its id; B has no output.
            verbose = x.run("xrandr", "--verbose").stdout
            output_id = int(re.search(r"^screen .*?Identifier:\s+(0x[0-9a-f]+)", verbose,
                                      re.S | re.M).group(1), 16)
            self.assertEqual(displays["A"]["id"], output_id)
            self.assertNotEqual(displays["B"]["id"], output_id)
            # Ids stay the same from one query to the next.
            self.assertEqual(list_event(self, x)["displays"], event["displays"])

    def test_without_a_primary_the_monitor_at_the_origin_is_main(self):
        with XServer(3840, 1080) as x:
            x.run("xrandr", "--setmonitor", "Right", "1920/508x1080/286+1920+0", "none")
            x.run("xrandr", "--setmonitor", "Left", "1920/508x1080/286+0+0", "screen")
            mains = [d["name"] for d in list_event(self, x)["displays"] if d["main"]]
            self.assertEqual(mains, ["Left"])


class WithWindowManagerTest(unittest.TestCase):
    def test_client_windows_with_their_frames(self):
        with XServer(1920, 1080, window_manager=True) as x:
            proc, (back, front) = start_windows(
                self, x,
                "--title", "Back", "--class", "viewer", "Viewer", "--at", "100", "100",
                "--size", "400", "300",
                "--window", "--title", "Front", "--class", "viewer", "Viewer",
                "--at", "700", "100", "--size", "400", "300")
            _, (dock, desktop, utility) = start_windows(
                self, x,
                "--title", "Panel", "--type", "dock", "--at", "0", "1040", "--size", "1920", "40",
                "--window", "--title", "Desktop", "--type", "desktop", "--size", "1920", "1080",
                "--window", "--title", "Tools", "--type", "utility", "--at", "1300", "100",
                "--size", "300", "400")
            event = wait_for_list(
                self, x, lambda e: {back, front, utility} <= set(windows_by_id(e)) and all(
                    xprop_numbers(x, w, "_NET_FRAME_EXTENTS") for w in (back, front, utility)))
            listed = windows_by_id(event)
            self.assertNotIn(dock, listed)
            self.assertNotIn(desktop, listed)

            # Frontmost first, as the window manager stacks its clients.
            stacking = xprop_numbers(x, "-root", "_NET_CLIENT_LIST_STACKING")
            expected_order = [w for w in reversed(stacking) if w in listed]
            self.assertEqual([w["id"] for w in event["windows"]], expected_order)

            # Frames include the decorations the window manager adds.
            for window, (width, height) in ((back, (400, 300)), (front, (400, 300)),
                                            (utility, (300, 400))):
                left, right, top, bottom = xprop_numbers(x, window, "_NET_FRAME_EXTENTS")
                cx, cy = client_position(x, window)
                self.assertGreater(left + right + top + bottom, 0)
                self.assertEqual({k: listed[window][k] for k in ("x", "y", "width", "height")},
                                 {"x": cx - left, "y": cy - top, "width": width + left + right,
                                  "height": height + top + bottom})
            self.assertEqual((listed[back]["app"], listed[front]["app"]), ("Viewer", "Viewer"))
            # Without the extents the frame window itself gives the same frame.
            x.run("xprop", "-id", str(front), "-remove", "_NET_FRAME_EXTENTS")
            self.assertEqual(windows_by_id(list_event(self, x))[front], listed[front])

            # Minimised windows, and windows on another desktop, are not on screen.
            x.run("xdotool", "windowminimize", "--sync", str(back))
            wait_for_list(self, x, lambda e: back not in windows_by_id(e))
            x.run("xdotool", "set_desktop", "1")
            wait_for_list(self, x, lambda e: not {front, utility} & set(windows_by_id(e)))
            x.run("xdotool", "set_desktop", "0")
            wait_for_list(self, x, lambda e: {front, utility} <= set(windows_by_id(e)))

    def test_a_window_manager_that_has_gone_leaves_the_root_children(self):
        with XServer(1280, 720, window_manager=True) as x:
            _, (window,) = start_windows(self, x, "--title", "Left behind", "--at", "50", "60",
                                         "--size", "400", "300")
            wait_for_list(self, x, lambda e: window in windows_by_id(e))
            x.wm.terminate()
            x.wm.wait()
            # The window manager gives the window back to the root where it stood.
            event = wait_for_list(self, x, lambda e: windows_by_id(e).get(window, {}).get(
                "width") == 400)
            self.assertEqual(list(windows_by_id(event)), [window])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""A private headless sway for the end-to-end tests of the Wayland backend.

sway refuses to run as root, so as root it runs as the user vesk-wl (created
once, idempotently) with a runtime directory of its own (mode 0700); clients of
this process connect through its sockets as root may. Outputs are headless,
of the sizes asked for; rendering is pixman, so no GPU is needed."""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import time

import desktopuser
from xenv import BINARY, base_env, fixture, start_recorder, temp_dir

SWAY_USER = desktopuser.USER


def missing_tools():
    """The programs these tests need that are not installed (empty when all are)."""
    return [t for t in ("sway", "swaymsg", "Xwayland", "xhost", "ffmpeg") if not shutil.which(t)]


class Sway:
    """outputs: [(width, height, scale)], laid out left to right."""

    def __init__(self, outputs=((1280, 720, 1),)):
        self.outputs = list(outputs)
        self.proc = None
        self.runtime = None
        self.xdisplay = None
        self.as_root = os.geteuid() == 0
        self._title_bar = None

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="vesk-sway-")
        os.chmod(self.runtime, 0o700)
        if self.as_root:
            desktopuser.ensure_user()
            shutil.chown(self.runtime, user=SWAY_USER)
        config = os.path.join(self.runtime, "sway.conf")
        with open(config, "w") as f:
            w, h, scale = self.outputs[0]
            f.write(f"output HEADLESS-1 mode {w}x{h} position 0 0 scale {scale}\n")
            f.write("xwayland enable\n")
            # Windows the tests place stay where they are put. X windows float
            # from the start: a tiled size sent before the test floats one can
            # land after the test's resize and grow the window again.
            f.write("default_border normal\nfocus_follows_mouse no\n")
            f.write("for_window [shell=\"xwayland\"] floating enable\n")
        os.chmod(config, 0o644)
        env = ["env", "-i", "PATH=" + os.environ.get("PATH", "/usr/bin:/bin"),
               "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
               "XDG_RUNTIME_DIR=" + self.runtime]
        prefix = ["runuser", "-u", SWAY_USER, "--"] if self.as_root else []
        self.log = open(os.path.join(self.runtime, "sway.log"), "w")
        self.proc = subprocess.Popen(prefix + env + ["sway", "-c", config],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("sway ended: " + open(self.log.name).read()[-2000:])
            sockets = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))
            waylands = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*"))
                        if not p.endswith(".lock")]
            if sockets and waylands:
                self.swaysock, self.wayland = sockets[0], os.path.basename(waylands[0])
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("sway did not start")
        self.wait_for(lambda: self.msg("-t", "get_outputs"))
        x = self.outputs[0][0] // self.outputs[0][2]
        for w, h, scale in self.outputs[1:]:
            self.msg("create_output")
            name = self.msg("-t", "get_outputs")[-1]["name"]
            self.msg(f"output {name} mode {w}x{h} position {x} 0 scale {scale}")
            x += w // scale
        return self

    def env(self):
        env = base_env()
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.wayland,
                   SWAYSOCK=self.swaysock)
        return env

    def msg(self, *args):
        out = subprocess.run(["swaymsg", "-r", *args], env=self.env(), capture_output=True,
                             text=True, timeout=20)
        return json.loads(out.stdout) if out.stdout.strip() else None

    def wait_for(self, probe, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                value = probe()
                if value:
                    return value
            except (ValueError, OSError, subprocess.SubprocessError):
                pass
            time.sleep(0.05)
        raise TimeoutError("the condition never held")

    def x_display(self):
        """Xwayland's display, started on first use, opened to root's clients."""
        if self.xdisplay:
            return self.xdisplay
        marker = os.path.join(self.runtime, "xdisplay")
        self.msg(f"exec echo $DISPLAY > {marker}")
        def read_marker():
            with open(marker) as f:
                return f.read().strip()
        self.xdisplay = self.wait_for(read_marker)
        prefix = ["runuser", "-u", SWAY_USER, "--"] if self.as_root else []
        self.wait_for(lambda: subprocess.run(
            prefix + ["env", "DISPLAY=" + self.xdisplay, "xhost", "+si:localuser:" +
                      subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()],
            capture_output=True).returncode == 0)
        return self.xdisplay

    def windows(self):
        """The views of sway's tree: id → node."""
        found = {}

        def walk(node):
            if node.get("pid"):
                found[node["id"]] = node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.msg("-t", "get_tree"))
        return found

    def title_bar_height(self, test):
        """The height sway gives a floating window's title bar, learnt once from a probe window."""
        if self._title_bar is None:
            proc = subprocess.Popen([fixture("fixture_window"), "--title", "probe"],
                                    env=dict(base_env(self.x_display())),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                node = self.wait_for(lambda: next((n for n in self.windows().values()
                                                   if n["pid"] == proc.pid), None))
                self.msg(f"[con_id={node['id']}] floating enable")
                self._title_bar = self.wait_for(
                    lambda: self.windows()[node["id"]]["deco_rect"]["height"])
            finally:
                proc.kill()
                proc.wait()
        return self._title_bar

    def open_window(self, test, title, color, at, size):
        """A fixture_window through Xwayland, floating at `at` with its frame of `size`."""
        # The client asks for the size its content will have under the title
        # bar: a client that asked for more would take it back after sway's resize.
        content = (size[0], size[1] - self.title_bar_height(test))
        proc = subprocess.Popen([fixture("fixture_window"), "--title", title, "--class", "fix",
                                 "Fixture", "--size", str(content[0]), str(content[1]),
                                 "--color", color],
                                env=dict(base_env(self.x_display())), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        test.addCleanup(lambda: (proc.kill(), proc.wait()))
        node = self.wait_for(lambda: next((n for n in self.windows().values()
                                           if n["pid"] == proc.pid), None))
        def placed():
            n = self.windows()[node["id"]]
            return (n["rect"]["y"] - n["deco_rect"]["height"] == at[1]
                    and n["rect"]["x"] == at[0] and n["rect"]["width"] == size[0]
                    and n["rect"]["height"] + n["deco_rect"]["height"] == size[1])

        # Xwayland windows take their new size a moment later than sway says
        # "success", and on a busy machine a resize sent while the client still
        # maps can be lost: ask again until it holds.
        for _ in range(10):
            self.msg(f"[con_id={node['id']}] floating enable, resize set {size[0]} {size[1]}, "
                     f"move position {at[0]} {at[1]}")
            try:
                self.wait_for(placed, timeout=2)
                # A late commit of an older size can still undo the placing.
                time.sleep(0.2)
                if placed():
                    break
            except TimeoutError:
                pass
        else:
            n = self.windows().get(node["id"], {})
            raise TimeoutError(f"window {title} not placed: rect {n.get('rect')}, deco "
                               f"{n.get('deco_rect')}")
        return node["id"], proc

    def kill(self):
        """Kills sway itself (under runuser, a child of the process started here)."""
        if self.proc and self.proc.poll() is None:
            children = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True,
                                      text=True).stdout.split()
            for pid in children:
                try:
                    os.kill(int(pid), 9)
                except ProcessLookupError:
                    pass
            self.proc.kill()
            self.proc.wait()

    def __exit__(self, *exc):
        self.kill()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def frame_pixels(path, at_seconds, points):
    """Decodes the frame at a time to rgb24 and returns the colours at points."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "json", path],
                           capture_output=True, text=True, check=True)
    stream = json.loads(probe.stdout)["streams"][0]
    width = stream["width"]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(at_seconds), "-i", path,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return [tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x, y in points]


def near(colour, expected, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def record_acting(test, env, *args, act, settle=1.0):
    """Records with `args`, runs `act` 0.8 s after the start and stops `settle`
    seconds later, unless the recording ended by itself; returns (video, events)."""
    out = temp_dir(test)
    proc, reader, events = start_recorder(test, [BINARY, "record", "--out", out, *args], env)
    time.sleep(0.8)
    act()
    time.sleep(settle)
    try:
        proc.stdin.write(b"stop\n")
        proc.stdin.flush()
    except BrokenPipeError:
        pass
    events += reader.rest()
    test.assertEqual(proc.returncode, 0, events)
    return os.path.join(out, "recording.mp4"), events

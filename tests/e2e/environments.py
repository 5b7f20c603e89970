"""One face for the display servers the end-to-end tests start: Xvfb (xenv),
headless sway (swayenv) and headless mutter with pipewire (gnomeenv).

Each adapter wraps the server's own helper and offers the same few things:
start and stop as a context manager, the environment and command line of the
recorder run as a client of that server, a folder the recorder may write, the
displays as the server itself reports them, a solid colour painted over the
screen, a kill of the server, and the capabilities the server has. What one
server cannot do is left out of its capabilities, never imitated:

  "windows"          a client window of a colour can be put at a given place
  "scaled-displays"  a display can have twice the pixels of its points
  "exclude-pid"      the recorder can leave one application out of a display
"""

import re
import shutil
import subprocess
import time

import gnomeenv
import swayenv
from xenv import BINARY, LineReader, XServer, fixture, temp_dir


def hex_colour(rgb):
    return "%02x%02x%02x" % tuple(rgb)


class X11:
    """Xvfb without a window manager: windows lie exactly where they are put.

    displays: [(width, height, scale)] left to right; more than one become
    RandR monitors on one wide root, the first of them the primary."""

    NAME = "X11"
    CAPABILITIES = frozenset({"windows", "exclude-pid"})
    # Whether the server tells where the pointer is; buttons, keys and the wheel come
    # with it on X11 (XInput 2), from the input devices on Wayland.
    POINTER_KNOWN = True
    # What a recording that leaves an application out shows where no window lies:
    # such a recording is composed from the windows' own pictures on black, and the
    # root's background is no window's picture.
    FILTERED_DESKTOP = (0, 0, 0)
    # What the "interrupted" message names when the server goes away.
    LOST_SERVER = "connection to the X display was lost"

    @staticmethod
    def missing_tools():
        return [t for t in ("Xvfb", "xrandr", "xsetroot", "ffmpeg", "ffprobe")
                if not shutil.which(t)]

    def __init__(self, displays=((640, 360, 1),)):
        self.layout = list(displays)
        if any(scale != 1 for _, _, scale in self.layout):
            raise ValueError("an X server has no scaled displays")
        self.server = XServer(sum(w for w, _, _ in self.layout),
                              max(h for _, h, _ in self.layout))

    def __enter__(self):
        self.server.__enter__()
        try:
            if len(self.layout) > 1:
                x = 0
                for i, (w, h, _) in enumerate(self.layout):
                    # Millimetres only matter to the server's idea of DPI.
                    name = ("*" if i == 0 else "") + f"D{i + 1}"
                    self.server.run("xrandr", "--setmonitor", name,
                                    f"{w}/{w // 4}x{h}/{h // 4}+{x}+0",
                                    "screen" if i == 0 else "none")
                    x += w
        except BaseException:
            self.server.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.server.__exit__(*exc)

    def env(self):
        return self.server.env()

    def command(self, *args):
        return [BINARY, *args]

    def out_dir(self, test):
        return temp_dir(test)

    def displays(self):
        """RandR's monitors (xrandr --listmonitors): the primary is main; without one,
        the monitor at the origin, as desktops take it."""
        out = self.server.run("xrandr", "--listmonitors").stdout
        found = []
        for flags, name, w, h, x, y in re.findall(
                r"^\s*\d+: ([+*]*)(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", out, re.M):
            found.append({"name": name, "x": int(x), "y": int(y), "width": int(w),
                          "height": int(h), "scale": 1, "main": "*" in flags})
        if not any(d["main"] for d in found):
            for d in found:
                d["main"] = (d["x"], d["y"]) == (0, 0)
        return found

    def paint(self, test, rgb):
        """The root window's background: under every window, repainted at once."""
        self.server.run("xsetroot", "-solid", "#" + hex_colour(rgb))
        return None

    def open_window(self, test, rgb, at, size):
        proc = subprocess.Popen([fixture("fixture_window"), "--title", "coloured", "--at",
                                 str(at[0]), str(at[1]), "--size", str(size[0]), str(size[1]),
                                 "--color", hex_colour(rgb)], env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
        # The fixture names its window once it is mapped.
        return LineReader(proc).next(timeout=30), proc

    def kill_server(self):
        self.server.kill()


class Sway:
    """Headless sway (wlroots) as the desktop's user; X clients through Xwayland.

    displays: [(width, height, scale)] in pixels, left to right."""

    NAME = "sway"
    CAPABILITIES = frozenset({"windows", "scaled-displays"})
    POINTER_KNOWN = False
    LOST_SERVER = "Wayland compositor"

    @staticmethod
    def missing_tools():
        # sway paints its background with swaybg, a program of its own package.
        return swayenv.missing_tools() + [t for t in ("swaybg", "ffprobe")
                                          if not shutil.which(t)]

    def __init__(self, displays=((640, 360, 1),)):
        self.sway = swayenv.Sway(outputs=list(displays))

    def __enter__(self):
        self.sway.__enter__()
        return self

    def __exit__(self, *exc):
        self.sway.__exit__(*exc)

    def env(self):
        return self.sway.env()

    def command(self, *args):
        return [BINARY, *args]

    def out_dir(self, test):
        return temp_dir(test)

    def displays(self):
        """swaymsg -t get_outputs, in points. sway has no primary output: the first it
        lists, at the origin, is the one a desktop takes as main."""
        return [{"x": o["rect"]["x"], "y": o["rect"]["y"], "width": o["rect"]["width"],
                 "height": o["rect"]["height"], "scale": o["scale"], "main": i == 0}
                for i, o in enumerate(self.sway.msg("-t", "get_outputs"))]

    def _swaybg(self, colour):
        """Whether a swaybg of this sway's drawing this colour runs. sway starts it
        detached, so it is known by its runtime folder, not by its parent."""
        pids = subprocess.run(["pgrep", "-x", "swaybg"], capture_output=True,
                              text=True).stdout.split()
        for pid in pids:
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().decode().split("\0")
            except OSError:
                continue
            if (("XDG_RUNTIME_DIR=" + self.sway.runtime).encode() in environ
                    and colour in argv):
                return True
        return False

    def paint(self, test, rgb):
        """The outputs' background (swaybg's layer, under every window)."""
        colour = "#" + hex_colour(rgb)
        self.sway.msg(f"output * bg {colour} solid_color")
        self.sway.wait_for(lambda: self._swaybg(colour))
        # swaybg draws once it has its layer's size: a moment after it starts.
        time.sleep(0.5)
        return None

    def open_window(self, test, rgb, at, size):
        """A floating X window whose frame (title bar included) lies at `at` with `size`."""
        return self.sway.open_window(test, "coloured", hex_colour(rgb), at, size)

    def kill_server(self):
        self.sway.kill()


class Gnome:
    """Headless mutter with pipewire and wireplumber on a private session bus, all as
    the desktop's user; the recorder runs as that user too. mutter runs without X, and
    the one native client the tests have is a fullscreen canvas: no placed windows.

    displays: [(width, height, 1)], mutter's virtual monitors Meta-0, Meta-1, ..."""

    NAME = "GNOME"
    CAPABILITIES = frozenset()
    POINTER_KNOWN = True
    LOST_SERVER = "GNOME's compositor"

    @staticmethod
    def missing_tools():
        return gnomeenv.missing_tools() + [t for t in ("ffprobe",) if not shutil.which(t)]

    def __init__(self, displays=((640, 360, 1),)):
        if any(scale != 1 for _, _, scale in displays):
            raise ValueError("mutter's virtual monitors have no scale of their own")
        self.gnome = gnomeenv.Gnome(monitors=[(w, h) for w, h, _ in displays])
        self.canvas = None

    def __enter__(self):
        self.gnome.__enter__()
        return self

    def __exit__(self, *exc):
        self.gnome.__exit__(*exc)

    def env(self):
        return self.gnome.env()

    def command(self, *args):
        return self.gnome.command(*args)

    def out_dir(self, test):
        return self.gnome.out_dir(test)

    def displays(self):
        """DisplayConfig's logical monitors: place, current mode over scale, primary."""
        return [{"x": x, "y": y, "width": round(w / scale), "height": round(h / scale),
                 "scale": scale, "main": primary}
                for x, y, scale, primary, _, w, h, _ in self.gnome.logical_monitors()]

    def paint(self, test, rgb):
        """A fullscreen canvas of that colour on the first monitor. A new canvas goes on
        top of the one before, which then goes: the screen is never bare between them."""
        # The marker the canvas draws at the pointer takes the same colour: none shows.
        canvas = self.gnome.canvas(test, color=hex_colour(rgb), marker=hex_colour(rgb))
        # mutter maps the canvas before it lies where fullscreen puts it.
        time.sleep(0.5)
        if self.canvas is not None:
            self.canvas.kill()
            self.canvas.wait()
        self.canvas = canvas
        return canvas

    def kill_server(self):
        self.gnome.kill("mutter")


ALL = (X11, Sway, Gnome)

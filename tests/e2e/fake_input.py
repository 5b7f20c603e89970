"""Fake evdev input devices for the input tests.

The test machines' kernels have no uinput, so fixtures/fake_evdev_fs serves the
devices as files of a FUSE mount: a reader opens, queries and reads them like
/dev/input/event*, and the test adds, removes and drives them through the
mount's control file. Mounting needs root."""

import os
import select
import signal
import subprocess
import time

EV_SYN, EV_KEY, EV_REL = 0, 1, 2
SYN_REPORT = 0
REL_HWHEEL, REL_WHEEL = 0x06, 0x08
REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES = 0x0b, 0x0c
KEY_A = 30
BTN_LEFT, BTN_RIGHT, BTN_MIDDLE = 0x110, 0x111, 0x112

KINDS = ("keyboard", "mouse", "hires-mouse", "touchpad", "power-button", "lid-switch")


def _unescape_mountinfo(field):
    """/proc/self/mountinfo writes a space, tab, newline and backslash as octal."""
    out, i = "", 0
    while i < len(field):
        if field[i] == "\\" and i + 3 < len(field) and field[i + 1:i + 4].isdigit():
            out += chr(int(field[i + 1:i + 4], 8))
            i += 4
        else:
            out += field[i]
            i += 1
    return out


def is_mounted(path):
    """Whether anything is mounted on path. os.path.ismount cannot tell once a
    FUSE server is gone: stat then fails with ENOTCONN."""
    path = os.path.realpath(path)
    with open("/proc/self/mountinfo") as mounts:
        return any(_unescape_mountinfo(line.split()[4]) == path for line in mounts)


class FakeInputDevices:
    """fake_evdev_fs on mountpoint, for a with block. group is the gid of the
    device files (default: the group "input" if there is one, else root's)."""

    def __init__(self, build_dir, mountpoint, group=None):
        self.binary = os.path.join(build_dir, "fixtures", "fake_evdev_fs")
        self.mountpoint = os.path.realpath(mountpoint)
        self.group = group
        self.proc = None
        self.control = None
        self.kinds = {}
        self.made_mountpoint = False

    def __enter__(self):
        if not os.path.isdir(self.mountpoint):
            os.makedirs(self.mountpoint)
            self.made_mountpoint = True
        command = [self.binary, self.mountpoint]
        if self.group is not None:
            command += ["--group", str(self.group)]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            self._wait_ready(timeout=10)
            self.control = os.open(os.path.join(self.mountpoint, "control"), os.O_WRONLY)
        except BaseException:
            self.stop()
            raise
        return self

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise RuntimeError("fake_evdev_fs did not get ready")
            chunk = os.read(self.proc.stdout.fileno(), 64)
            if not chunk:
                raise RuntimeError(f"fake_evdev_fs ended early ({self.proc.wait()})")
            line += chunk
        if line.strip() != b"ready":
            raise RuntimeError(f"fake_evdev_fs said {line!r}")

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        """Ends the server and makes sure its mount is gone, even after a failed
        test or a server that would not stop."""
        if self.control is not None:
            try:
                os.close(self.control)
            except OSError:
                pass  # ENOTCONN: the server is already gone, and the descriptor with it
            self.control = None
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.proc.stdout.close()
            self.proc = None
        if is_mounted(self.mountpoint):
            subprocess.run(["fusermount3", "-u", "-z", self.mountpoint], capture_output=True)
        if is_mounted(self.mountpoint):
            subprocess.run(["umount", "-l", self.mountpoint], capture_output=True)
        if self.made_mountpoint:
            try:
                os.rmdir(self.mountpoint)
            except OSError:
                pass
            self.made_mountpoint = False

    def command(self, line):
        """One line to the control file; a line it refuses raises OSError."""
        os.write(self.control, (line + "\n").encode())

    def path(self, name):
        return os.path.join(self.mountpoint, name)

    def add(self, kind):
        """Adds a device of this kind on the lowest free eventN, as the kernel
        numbers them, and returns that name."""
        if kind not in KINDS:
            raise ValueError(f"no such kind of device: {kind}")
        taken = set(os.listdir(self.mountpoint))
        number = 0
        while f"event{number}" in taken:
            number += 1
        name = f"event{number}"
        self.command(f"add {name} {kind}")
        self.kinds[name] = kind
        return name

    def remove(self, name):
        self.command(f"remove {name}")
        self.kinds.pop(name, None)

    def emit(self, name, *triples):
        """Queues (type, code, value) events to every open file of the device, in
        one frame time; the caller writes the SYN_REPORT."""
        numbers = " ".join(f"{type_} {code} {value}" for type_, code, value in triples)
        self.command(f"emit {name} {numbers}")

    def key(self, name, code=KEY_A):
        """A press and a release, each its own frame."""
        self.emit(name, (EV_KEY, code, 1), (EV_SYN, SYN_REPORT, 0))
        self.emit(name, (EV_KEY, code, 0), (EV_SYN, SYN_REPORT, 0))

    def button(self, name, code, down):
        self.emit(name, (EV_KEY, code, 1 if down else 0), (EV_SYN, SYN_REPORT, 0))

    def wheel(self, name, notches, horizontal=False):
        """Wheel notches in one frame; a high-resolution mouse sends its 120ths of a
        notch first, as the kernel's HID driver does."""
        legacy = REL_HWHEEL if horizontal else REL_WHEEL
        events = []
        if self.kinds.get(name) == "hires-mouse":
            events.append((EV_REL, REL_HWHEEL_HI_RES if horizontal else REL_WHEEL_HI_RES,
                           120 * notches))
        events += [(EV_REL, legacy, notches), (EV_SYN, SYN_REPORT, 0)]
        self.emit(name, *events)

    def drop(self, name):
        """Every open file of the device overflows: it reads SYN_DROPPED next."""
        self.command(f"drop {name}")

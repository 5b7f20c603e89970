"""The input service of the end-to-end tests, as installed systems run it.

A fake logind (python3-dbusmock's template) on a private system bus of its own,
fake input devices (fake_input.py, nodes 0440 root:input), and the service
started on its socket by systemd-socket-activate as the system user vesk-input
of group `input`, as the packaged units run it; the recorder runs as another
user (the desktop's), which cannot open the nodes. Needs root: the FUSE mount,
the users and the group. Users and the group are created once, idempotently."""

import grp
import os
import pwd
import shutil
import subprocess
import tempfile
import time

import desktopuser
from desktopservices import SYSTEM_PYTHON, end_process
from fake_input import FakeInputDevices
from xenv import BUILD_DIR

SERVICE_USER = "vesk-input"
SERVICE = os.path.join(BUILD_DIR, "vesk-input-service")
LOGIND = "org.freedesktop.login1"
SESSION_IFACE = "org.freedesktop.login1.Session"
MOCK_IFACE = "org.freedesktop.DBus.Mock"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def missing_tools():
    """What these tests need that this machine lacks (empty when all is there)."""
    missing = [t for t in ("dbus-daemon", "systemd-socket-activate", "setpriv", "fusermount3")
               if not shutil.which(t)]
    if not os.path.exists("/dev/fuse"):
        missing.append("/dev/fuse")
    if subprocess.run([SYSTEM_PYTHON, "-c", "import dbusmock, dbus"],
                      capture_output=True).returncode:
        missing.append("python3-dbusmock")
    if os.geteuid() != 0:
        missing.append("root (for the FUSE mount and the service's user)")
    return missing


def input_gid():
    """The group `input` (Debian's udev gives it every input node), made when missing."""
    try:
        return grp.getgrnam("input").gr_gid
    except KeyError:
        subprocess.run(["groupadd", "--system", "input"], check=True, capture_output=True)
        return grp.getgrnam("input").gr_gid


def ensure_service_user():
    """The service's own system user, in group `input` and nothing else."""
    gid = input_gid()
    try:
        pwd.getpwnam(SERVICE_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        "--gid", str(gid), SERVICE_USER], check=True, capture_output=True)
    return pwd.getpwnam(SERVICE_USER)


class FakeLogind:
    """dbusmock's logind on a private system bus, with GetSessionByPID answering from
    the uid that owns the process (as logind's cgroups would)."""

    def __init__(self):
        self.dir = None
        self.procs = []
        self.by_uid = {}

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="vesk-sysbus-")
        os.chmod(self.dir, 0o755)  # the service's user connects here
        socket = os.path.join(self.dir, "system_bus_socket")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket))
        self.address = "unix:path=" + socket
        self.log = open(os.path.join(self.dir, "bus.log"), "w")
        self.procs.append(subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                                            "--nopidfile"], stdout=self.log,
                                           stderr=subprocess.STDOUT))
        _wait(lambda: os.path.exists(socket), "the system bus")
        self.procs.append(subprocess.Popen(
            [SYSTEM_PYTHON, "-m", "dbusmock", "--system", "--template", "logind"],
            env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address),
            stdout=self.log, stderr=subprocess.STDOUT))
        _wait(lambda: self._call("import dbus; dbus.SystemBus().get_object("
                                 f"'{LOGIND}', '/org/freedesktop/login1')"
                                 ".Introspect(dbus_interface='org.freedesktop.DBus.Introspectable')",
                                 check=False).returncode == 0, "the fake logind")
        self._set_pid_lookup()
        return self

    def _call(self, script, check=True):
        done = subprocess.run([SYSTEM_PYTHON, "-c", script],
                              env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address),
                              capture_output=True, text=True, timeout=20)
        if check and done.returncode:
            raise RuntimeError(f"the fake logind failed: {done.stderr}")
        return done

    def _mock(self, path, method, *args):
        self._call("import dbus\n"
                   f"o = dbus.SystemBus().get_object('{LOGIND}', '{path}')\n"
                   f"dbus.Interface(o, '{MOCK_IFACE}').{method}(*{args!r})\n")

    def _set_pid_lookup(self):
        # A process belongs to the session given for its user; none gives logind's own error.
        code = ("import os\n"
                f"sessions = {self.by_uid!r}\n"
                "uid = os.stat('/proc/%d' % args[0]).st_uid\n"
                "if uid not in sessions:\n"
                "    raise dbus.exceptions.DBusException('PID %d does not belong to any known"
                " session' % args[0], name='org.freedesktop.login1.NoSessionForPID')\n"
                "ret = dbus.ObjectPath('/org/freedesktop/login1/session/' + sessions[uid])\n")
        self._mock("/org/freedesktop/login1", "AddMethod", "org.freedesktop.login1.Manager",
                   "GetSessionByPID", "u", "o", code)

    def add_session(self, session_id, user, active=True, seat="seat0", holds_processes=True):
        """A session of `user` (a name); its processes are found in it when
        holds_processes, else only through ListSessions."""
        account = pwd.getpwnam(user)
        self._mock("/org/freedesktop/login1", "AddSession", session_id, seat or "seat0",
                   account.pw_uid, user, active)
        if not seat:
            # A remote or background session: logind gives it an empty seat.
            self._call("import dbus\n"
                       f"o = dbus.SystemBus().get_object('{LOGIND}', "
                       f"'/org/freedesktop/login1/session/{session_id}')\n"
                       "dbus.Interface(o, 'org.freedesktop.DBus.Properties').Set("
                       f"'{SESSION_IFACE}', 'Seat', "
                       "dbus.Struct(('', dbus.ObjectPath('/')), signature='so'))\n")
        if holds_processes:
            self.by_uid[account.pw_uid] = session_id
            self._set_pid_lookup()

    def hold_processes_of(self, user, session_id):
        """Where logind finds the processes of `user`: that session, or (None) none."""
        uid = pwd.getpwnam(user).pw_uid
        if session_id is None:
            self.by_uid.pop(uid, None)
        else:
            self.by_uid[uid] = session_id
        self._set_pid_lookup()

    def set_active(self, session_id, active):
        """As a switch to another session (or back) does: PropertiesChanged follows."""
        self._mock(f"/org/freedesktop/login1/session/{session_id}", "UpdateProperties",
                   SESSION_IFACE, {"Active": active})

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            end_process(proc)
        if self.dir:
            self.log.close()
            shutil.rmtree(self.dir, ignore_errors=True)


class InputService:
    """The service on its socket, started as systemd starts it: socket activation, as
    vesk-input; the devices are the fake ones in `devices`."""

    def __init__(self, logind, devices_dir):
        self.logind = logind
        self.devices_dir = devices_dir
        self.dir = None
        self.proc = None

    def __enter__(self):
        user = ensure_service_user()
        self.dir = tempfile.mkdtemp(prefix="vesk-input-run-")
        os.chmod(self.dir, 0o755)
        self.socket = os.path.join(self.dir, "input.sock")
        # A copy the service's user can run whatever the build folder's permissions.
        self.program = os.path.join(self.dir, "vesk-input-service")
        shutil.copy(SERVICE, self.program)
        os.chmod(self.program, 0o755)
        self.log = open(os.path.join(self.dir, "service.log"), "w")
        self.proc = subprocess.Popen(
            # It passes on no environment but what -E names.
            ["systemd-socket-activate", "-l", self.socket,
             "-E", "DBUS_SYSTEM_BUS_ADDRESS=" + self.logind.address, "--",
             "setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups",
             "--no-new-privs", "--", self.program, "--devices", self.devices_dir],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                 "DBUS_SYSTEM_BUS_ADDRESS": self.logind.address},
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        _wait(lambda: os.path.exists(self.socket), "the input service's socket")
        os.chmod(self.socket, 0o666)  # as SocketMode=0666 in the unit
        return self

    def log_text(self):
        with open(self.log.name) as f:
            return f.read()

    def __exit__(self, *exc):
        end_process(self.proc)
        if self.dir:
            self.log.close()
            shutil.rmtree(self.dir, ignore_errors=True)


def fake_devices(test):
    """Fake input devices (nodes 0440 root:input) in a fresh mount, removed after the test."""
    mount = tempfile.mkdtemp(prefix="vesk-evdev-")
    os.chmod(mount, 0o755)
    devices = FakeInputDevices(BUILD_DIR, mount, group=input_gid())
    devices.__enter__()
    test.addCleanup(lambda: (devices.__exit__(None, None, None),
                             shutil.rmtree(mount, ignore_errors=True)))
    return devices


def _wait(ready, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ready():
            return
        time.sleep(0.05)
    raise RuntimeError(what + " did not start")

"""What the private desktops of portalenv.py (GNOME) and kdeenv.py (KDE Plasma) do
alike: services spawned as the desktop's user and waited for, the long-lived
D-Bus helper process (portal_client.py, kwin_client.py) and its line protocol,
xdg-desktop-portal with a home of its own, the recorder's side of the desktop,
and the end: services stopped, those the bus started on demand found and ended,
the document portal's mount undone. gnomeenv.py's Gnome is built on Services and
RunsRecorder too."""

import json
import os
import select
import signal
import subprocess
import threading
import time

import desktopuser
from xenv import base_env, parse_lines

SYSTEM_PYTHON = "/usr/bin/python3"
PORTAL = "/usr/libexec/xdg-desktop-portal"
HERE = os.path.dirname(__file__)
# What both helper programs import, sent along with them (see Helper).
CLIENT_LIBRARY = "screencast_client"


def end_process(proc, timeout=5):
    """Terminates a process we started, if it still runs, and kills it if it lingers."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def end_pid(pid, sig):
    """Ends a process of this environment by its id and waits (up to 5 s) for it to go."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            # Reaped by its parent, or a zombie that only waits for it.
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except OSError:
            return
        time.sleep(0.05)
    if sig != signal.SIGKILL:
        end_pid(pid, signal.SIGKILL)


def recorder_env(**variables):
    """The recorder's environment: ours without PipeWire's and XDG's variables, then these."""
    env = {k: v for k, v in base_env().items()
           if not k.startswith("PIPEWIRE_") and not k.startswith("XDG_")}
    env.update(variables)
    return env


class HelperError(RuntimeError):
    pass


class Helper:
    """A helper program of this folder (portal_client.py, kwin_client.py) in one role, as
    the desktop's user, on the bus of `env`: one JSON command a line in, one answer a line
    out. `what` names it in errors."""

    def __init__(self, program, role, env, what):
        self.what = what
        # The sources go in as arguments: the user may not reach the tests' folder. The
        # library they share is made importable before the program runs.
        with open(os.path.join(HERE, CLIENT_LIBRARY + ".py")) as f:
            library = f.read()
        with open(os.path.join(HERE, program)) as f:
            source = f.read()
        boot = ("import sys, types\n"
                "library, source = sys.argv[1:3]\n"
                "del sys.argv[1:3]\n"
                f"module = types.ModuleType({CLIENT_LIBRARY!r})\n"
                f"exec(compile(library, {CLIENT_LIBRARY + '.py'!r}, 'exec'), module.__dict__)\n"
                f"sys.modules[{CLIENT_LIBRARY!r}] = module\n"
                f"exec(compile(source, {program!r}, 'exec'), {{'__name__': '__main__'}})\n")
        self.proc = subprocess.Popen(
            desktopuser.prefix() + [SYSTEM_PYTHON, "-c", boot, library, source, role],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        self.stderr = []
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()
        self.unique_name = self.reply(timeout=30)["unique_name"]

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def send(self, cmd, **args):
        """Sends a command without waiting for its answer (see reply)."""
        self.proc.stdin.write(json.dumps(dict(args, cmd=cmd)) + "\n")
        self.proc.stdin.flush()

    def reply(self, timeout=60):
        """The next answer; raises HelperError for an error answer."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise TimeoutError(f"the {self.what} helper did not answer in time")
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(timeout=5)
            raise HelperError(f"the {self.what} helper ended: " + "".join(self.stderr)[-2000:])
        answer = json.loads(line)
        if "error" in answer:
            raise HelperError(answer["error"])
        return answer

    def call(self, cmd, timeout=60, **args):
        self.send(cmd, **args)
        return self.reply(timeout)

    def close(self):
        """Ends the helper by closing its input; its bus connection goes with it."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.drain.join(timeout=5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if not stream.closed:
                try:
                    stream.close()
                except BrokenPipeError:
                    pass


class Services:
    """Services of a desktop session, spawned as the desktop's user (each in a session of
    its own, its output in self.log) into self.procs; a subclass has _start, log_tail and
    __exit__, which ends whatever _start got to when it fails."""

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _spawn(self, name, argv, env, **kwargs):
        self.procs[name] = subprocess.Popen(desktopuser.prefix() + argv, env=env,
                                            stdin=subprocess.DEVNULL, stdout=self.log,
                                            stderr=subprocess.STDOUT, start_new_session=True,
                                            **kwargs)

    def _wait(self, ready, what, timeout=30, interval=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for name, proc in self.procs.items():
                if proc.poll() is not None:
                    raise RuntimeError(f"{name} ended: {self.log_tail()}")
            if ready():
                return
            time.sleep(interval)
        raise RuntimeError(f"{what} did not start: {self.log_tail()}")


class RunsRecorder:
    """The recorder run as the desktop's user: the copy in self.bin, with self.env()."""

    def command(self, *args):
        """The recorder with these arguments, run as the desktop's user (with env())."""
        return desktopuser.prefix() + [os.path.join(self.bin, "vesk-capture"), *args]

    def run_vesk(self, *args, env=None, timeout=60):
        """Runs the recorder to its end; returns (raw stdout, events, exit status, stderr)."""
        proc = subprocess.run(self.command(*args), env=env or self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        out = proc.stdout.decode()
        return out, parse_lines(out), proc.returncode, proc.stderr.decode()

    def out_dir(self, test):
        """A folder of the desktop's user for a recording, removed after the test."""
        return desktopuser.user_dir(test)


class PortalDesktop(Services, RunsRecorder):
    """A desktop with xdg-desktop-portal on its session bus. A subclass sets HELPER (the
    helper program's file name) and HELPER_NAME, fills self.procs, self.log, self.desktop
    and self.helpers, and says where its session lives (_runtime_dir, _bus_address)."""

    HELPER = None
    HELPER_NAME = None

    # -- starting ----------------------------------------------------------------------

    def _dir(self, *parts):
        path = os.path.join(self._runtime_dir(), *parts)
        os.makedirs(path, mode=0o700, exist_ok=True)
        desktopuser.give(path)
        return path

    def _make_homes(self, wayland_name=None):
        """The portal's home of its own, in the environment's folder (so its grants never
        outlive it); the recorder's runtime folder (with no PipeWire socket, and the
        compositor's Wayland socket when named), home, and the state folder its tokens
        go to."""
        self.portal_home = self._dir("portal-home")
        self.portal_dirs = {"HOME": self.portal_home,
                            "XDG_DATA_HOME": self._dir("portal-home", ".local", "share"),
                            "XDG_CONFIG_HOME": self._dir("portal-home", ".config"),
                            "XDG_CACHE_HOME": self._dir("portal-home", ".cache"),
                            "XDG_STATE_HOME": self._dir("portal-home", ".local", "state")}
        self.client_runtime = self._dir("client-runtime")
        self.client_home = self._dir("client-home")
        self.state_home = self._dir("client-home", ".local", "state")
        if wayland_name:
            os.symlink(os.path.join(self._runtime_dir(), wayland_name),
                       os.path.join(self.client_runtime, wayland_name))

    def _helper(self, role, env):
        return Helper(self.HELPER, role, env, self.HELPER_NAME)

    def _start_desktop_helper(self, env):
        """Our helper on the whole bus; what the bus starts on demand from then on gets
        the portal's environment (activation=True of _portal_env)."""
        self.desktop = self._helper("desktop", env)
        self.desktop.call("activation", env=self._portal_env(activation=True))

    def _start_portal(self, has_name):
        """xdg-desktop-portal, waited for until its ScreenCast (version 4 or later) answers;
        self.screencast: its properties."""
        self._spawn("xdg-desktop-portal", [PORTAL], self._portal_env())
        self.screencast = None

        def answers():
            # Only once ours owns the name: a call before would have the bus start
            # another portal, and ours would lose the name to it.
            if not has_name("org.freedesktop.portal.Desktop"):
                return False
            try:
                self.screencast = self.desktop.call("portal", timeout=10)
            except HelperError:
                return False
            return self.screencast["version"] >= 4
        self._wait(answers, "xdg-desktop-portal", interval=0.1)

    # -- grants and clients -------------------------------------------------------------

    def grant(self, token):
        """The permission store's entry under the token ({"permissions", "data"}), or None."""
        try:
            return self.desktop.call("lookup", token=token)
        except HelperError as e:
            if "NotFound" in str(e):
                return None
            raise

    def _cast_client(self, env, test):
        client = self._helper("cast", env)
        self.helpers.append(client)
        if test is not None:
            test.addCleanup(client.close)
        return client

    def token_dir(self):
        """Where the recorder keeps its restore tokens."""
        return os.path.join(self.state_home, "vesk-capture")

    # -- the end -------------------------------------------------------------------------

    def _close_helpers(self):
        for helper in self.helpers:
            helper.close()
        if self.desktop:
            self.desktop.close()

    def _stragglers(self, spared=()):
        """Processes of this environment nobody here started: those the bus started on
        demand (they carry its address in their environment)."""
        bus = self._bus_address()
        if not bus:
            return []
        mark = ("DBUS_SESSION_BUS_ADDRESS=" + bus).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in spared or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if mark in environ:
                found.append(int(entry))
        return found

    def _end_session(self, spared, end_bus):
        """Once our own clients of the bus are gone: asks what the bus started to end,
        ends the bus (end_bus), then kills whatever of the environment is left. `spared`:
        the session's own processes, which end_bus ends in its order."""
        for pid in self._stragglers(spared):
            end_pid(pid, signal.SIGTERM)
        self._unmount_documents()
        end_bus()
        for pid in self._stragglers():
            end_pid(pid, signal.SIGKILL)

    def _unmount_documents(self):
        """The document portal mounts $XDG_RUNTIME_DIR/doc; it must not outlive it."""
        runtime = self._runtime_dir()
        if not runtime:
            return
        doc = os.path.join(runtime, "doc")
        with open("/proc/self/mounts") as f:
            mounted = any(line.split()[1] == doc for line in f)
        if mounted:
            subprocess.run(["fusermount3", "-u", "-z", doc], capture_output=True)

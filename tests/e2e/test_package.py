"""scripts/package and the Debian package it builds, packed from the tests' own build:
its control fields and files, lintian's verdict, an installation through apt that
needs nothing from the network, the installed recorder listing and recording on a
private Xvfb, the viewer's command serving the installed viewer, the manual page, the
input service's user with its socket left disabled, and a removal that disables the
socket and a purge that leave nothing behind. Needs root, as installing does."""

import filecmp
import glob
import grp
import gzip
import http.client
import os
import pwd
import select
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from recording import probe
from schemas import read_event_log
from xenv import BUILD_DIR, XServer, parse_lines, start_recorder, temp_dir

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "package")
PACKAGE = "vesk-capture"
RECORDER = "/usr/bin/vesk-capture"
VIEW = "/usr/bin/vesk-capture-view"
VIEWER = "/usr/share/vesk-capture/viewer"
SCHEMAS = "/usr/share/vesk-capture/schema"
MANUAL = "/usr/share/man/man1/vesk-capture.1.gz"
SERVICE_BINARY = "/usr/libexec/vesk-capture/vesk-input-service"
SOCKET_UNIT = "/usr/lib/systemd/system/vesk-input.socket"
SERVICE_UNIT = "/usr/lib/systemd/system/vesk-input.service"
SYSUSERS = "/usr/lib/sysusers.d/vesk-input.conf"
DOC = "/usr/share/doc/vesk-capture"
ENABLED = "/etc/systemd/system/sockets.target.wants/vesk-input.socket"
OWN_SOCKET_UNIT = "/etc/systemd/system/vesk-input.socket"


def viewer_files():
    """The viewer's page, style sheet and scripts, as the checkout has them."""
    names = ["index.html", "viewer.css"]
    viewer = os.path.join(REPO, "viewer")
    names += sorted(os.path.relpath(p, viewer)
                    for p in glob.glob(os.path.join(viewer, "js", "**", "*"), recursive=True)
                    if os.path.isfile(p))
    return names


EXPECTED = {
    RECORDER: 0o755,
    VIEW: 0o755,
    SERVICE_BINARY: 0o755,
    MANUAL: 0o644,
    "/usr/share/man/man1/vesk-capture-view.1.gz": 0o644,
    SOCKET_UNIT: 0o644,
    SERVICE_UNIT: 0o644,
    SYSUSERS: 0o644,
    DOC + "/copyright": 0o644,
    DOC + "/changelog.gz": 0o644,
    DOC + "/README.md.gz": 0o644,
    **{f"{VIEWER}/{name}": 0o644 for name in viewer_files()},
    **{f"{SCHEMAS}/{os.path.basename(p)}": 0o644
       for p in glob.glob(os.path.join(REPO, "schema", "*.schema.json"))},
}


def run(*command, timeout=300, **kwargs):
    """Runs a command to its end; fails with its output unless it succeeds."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    proc = subprocess.run(list(command), env=env, capture_output=True, text=True,
                          timeout=timeout, **kwargs)
    if proc.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: exit status {proc.returncode}\n"
                             f"{proc.stdout}{proc.stderr}")
    return proc.stdout


def package_status():
    """dpkg's status of the package ("install ok installed", "deinstall ok config-files"),
    or None when dpkg does not know it."""
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True,
                          text=True)
    return proc.stdout.strip() if proc.returncode == 0 and proc.stdout.strip() else None


def purge():
    """Removes the package and what it left, if it is there at all."""
    if package_status() is not None:
        run("dpkg", "--purge", PACKAGE)


def install(deb):
    """Installs the package as a person would, with apt, once apt's dry run has shown
    that it needs nothing else: every dependency is on this machine already, so nothing
    is downloaded."""
    plan = run("apt-get", "install", "--simulate", "--no-install-recommends", deb)
    installs = [line.split()[1] for line in plan.splitlines() if line.startswith("Inst ")]
    assert installs == [PACKAGE], plan
    run("apt-get", "install", "-y", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=120",
        deb)


def missing_tools():
    tools = ["dpkg-deb", "dpkg-shlibdeps", "apt-get", "ffprobe", "Xvfb"]
    return [t for t in tools if not shutil.which(t)]


DEB = None


def setUpModule():
    """Builds the package once, from the tests' build folder, into a folder apt may read;
    an earlier run's installation that was cut short is purged first."""
    global DEB
    if os.geteuid() != 0:
        raise unittest.SkipTest("installs a package: run as root")
    if missing_tools():
        raise unittest.SkipTest("not installed: " + ", ".join(missing_tools()))
    if os.path.lexists(OWN_SOCKET_UNIT):
        # Removing the package disables the socket of that name, whoever installed it.
        raise unittest.SkipTest("scripts/install-input-service has installed the input "
                                "service on this machine; the package would take it over")
    purge()
    out = tempfile.mkdtemp(prefix="vesk-e2e-package-")
    unittest.addModuleCleanup(shutil.rmtree, out, ignore_errors=True)
    os.chmod(out, 0o755)  # apt reads local packages as its own user
    printed = run(SCRIPT, "--out", out, "--build-dir", os.path.abspath(BUILD_DIR), timeout=540)
    DEB = printed.strip().splitlines()[-1]
    debs = glob.glob(os.path.join(out, "*.deb"))
    assert debs == [DEB], (printed, debs)


def control_field(name):
    return run("dpkg-deb", "--field", DEB, name).strip()


class ContentsTest(unittest.TestCase):
    def test_name_and_control_fields(self):
        arch = run("dpkg", "--print-architecture").strip()
        version = control_field("Version")
        self.assertEqual(os.path.basename(DEB), f"{PACKAGE}_{version}_{arch}.deb")
        self.assertRegex(version, r"^\d+\.\d+\.\d+(\+git\d{8}\.[0-9a-f]+)?$")
        self.assertEqual(control_field("Package"), PACKAGE)
        self.assertEqual(control_field("Architecture"), arch)
        self.assertEqual(control_field("Section"), "video")
        self.assertEqual(control_field("Priority"), "optional")
        depends = [d.strip() for d in control_field("Depends").split(",")]
        # The libraries of both programs, as dpkg-shlibdeps names them.
        for library in ("libc6", "libavcodec", "libxcb1", "libpipewire-0.3-0", "libsystemd0"):
            self.assertTrue(any(d.startswith(library) for d in depends), (library, depends))
        self.assertIn("python3", depends)
        self.assertIn("systemd | systemd-standalone-sysusers | systemd-sysusers", depends)
        self.assertGreater(int(control_field("Installed-Size")), 0)

    def test_files_modes_and_owners(self):
        listing = {}
        for line in run("dpkg-deb", "--contents", DEB).splitlines():
            fields = line.split(None, 5)
            listing[fields[5].split(" -> ")[0].lstrip(".")] = (fields[0], fields[1])
        for path, mode in EXPECTED.items():
            with self.subTest(path=path):
                self.assertIn(path, listing)
                self.assertEqual(listing[path], (stat.filemode(stat.S_IFREG | mode), "root/root"))
        self.assertNotIn(f"{VIEWER}/screenshot.png", listing)
        # Nothing of /etc (no conffiles) nor of /usr/local.
        self.assertFalse([p for p in listing if p.startswith(("/etc", "/usr/local"))])

    def test_packed_files(self):
        tree = temp_dir(self)
        run("dpkg-deb", "--extract", DEB, tree)
        for name in viewer_files():
            self.assertTrue(filecmp.cmp(os.path.join(REPO, "viewer", name),
                                        tree + f"{VIEWER}/{name}", shallow=False), name)
        for schema in glob.glob(os.path.join(REPO, "schema", "*.schema.json")):
            self.assertTrue(filecmp.cmp(schema, tree + f"{SCHEMAS}/{os.path.basename(schema)}",
                                        shallow=False), schema)
        with gzip.open(tree + MANUAL, "rb") as f, open(os.path.join(REPO, "docs", "vesk-capture.1"),
                                                        "rb") as source:
            self.assertEqual(f.read(), source.read())
        with open(tree + SERVICE_UNIT) as f:
            service = f.read()
        self.assertIn(f"\nExecStart={SERVICE_BINARY}\n", service)
        self.assertNotIn("/usr/local", service)
        # Stripped programs: no symbol table, no debugging sections.
        for program in (RECORDER, SERVICE_BINARY):
            sections = run("readelf", "--section-headers", "--wide", tree + program)
            self.assertNotIn(".symtab", sections, program)
            self.assertNotIn(".debug_", sections, program)
        with open(tree + VIEW) as f:
            self.assertEqual(f.readline(), "#!/usr/bin/python3\n")

    def test_lintian_finds_no_error_or_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        proc = subprocess.run(["lintian", "--fail-on", "error,warning", DEB],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertFalse([line for line in proc.stdout.splitlines()
                          if line.startswith(("E:", "W:"))], proc.stdout)


class InstalledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user_before = cls.user()
        cls.addClassCleanup(purge)
        install(DEB)

    @staticmethod
    def user():
        try:
            return pwd.getpwnam("vesk-input")
        except KeyError:
            return None

    def test_installed_files(self):
        self.assertEqual(package_status(), "install ok installed")
        listed = set(run("dpkg", "--listfiles", PACKAGE).splitlines())
        for path in EXPECTED:
            with self.subTest(path=path):
                self.assertIn(path, listed)
        for path in (RECORDER, VIEW, SERVICE_BINARY):
            self.assertTrue(os.access(path, os.X_OK), path)

    def test_list_on_a_private_display(self):
        with XServer(1280, 720) as x:
            proc = subprocess.run([RECORDER, "list"], env=x.env(), capture_output=True,
                                  timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc.stdout)
        events = parse_lines(proc.stdout.decode())
        self.assertEqual([e["event"] for e in events], ["list"])
        self.assertEqual([(d["width"], d["height"]) for d in events[0]["displays"]],
                         [(1280, 720)])

    def test_record_until_stopped(self):
        out = os.path.join(temp_dir(self), "take")
        with XServer(640, 360) as x:
            proc, reader, events = start_recorder(
                self, [RECORDER, "record", "--out", out, "--fps", "30"], x.env())
            started = next(e for e in events if e["event"] == "started")
            self.assertEqual((started["width"], started["height"], started["fps"]), (640, 360, 30))
            time.sleep(1.5)
            proc.stdin.write(b"stop\n")
            proc.stdin.flush()
            rest = reader.rest()
        self.assertEqual(proc.returncode, 0, rest)
        self.assertEqual([e["event"] for e in rest], ["done"])
        done = rest[-1]
        video = probe(os.path.join(out, "recording.mp4"))
        self.assertGreater(int(video["nb_read_frames"]), 0)
        self.assertEqual(int(video["nb_read_frames"]), done["frames"])
        self.assertEqual((video["codec_name"], video["width"], video["height"]), ("h264", 640, 360))
        log = read_event_log(out)
        self.assertEqual(log["video"]["fps"], 30)

    def test_manual_page(self):
        if not shutil.which("man"):
            self.skipTest("man-db is not installed")
        if not os.path.exists(MANUAL):
            self.skipTest("dpkg leaves manual pages out on this machine (path-exclude)")
        self.assertEqual(run("man", "-w", "vesk-capture").strip(), MANUAL)
        self.assertEqual(run("man", "-w", "vesk-capture-view").strip(),
                         "/usr/share/man/man1/vesk-capture-view.1.gz")

    def test_view_command_serves_the_installed_viewer(self):
        self.assertIn("usage: vesk-capture-view", run(VIEW, "--help"))
        take = os.path.join(temp_dir(self), "take")
        os.makedirs(take)
        with open(os.path.join(take, "events.json"), "w") as f:
            f.write('{"video":{"file":"recording.mp4"}}')
        with open(os.path.join(take, "recording.mp4"), "wb") as f:
            f.write(bytes(range(256)))
        server = subprocess.Popen([VIEW, take], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (server.kill(), server.wait(), server.stdout.close(),
                                 server.stderr.close()))
        ready, _, _ = select.select([server.stdout], [], [], 20)
        self.assertTrue(ready, "vesk-capture-view printed no address")
        url = urllib.parse.urlsplit(server.stdout.readline().decode().strip())
        self.assertEqual(url.query, "dir=/recording/take/")
        for path, local in (("/", f"{VIEWER}/index.html"), ("/js/main.js", f"{VIEWER}/js/main.js"),
                            ("/recording/take/events.json", os.path.join(take, "events.json"))):
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
            try:
                connection.request("GET", path)
                response = connection.getresponse()
                body = response.read()
            finally:
                connection.close()
            with open(local, "rb") as f:
                self.assertEqual((response.status, body), (200, f.read()), path)

    def test_input_service_user_and_disabled_socket(self):
        user = self.user()
        self.assertIsNotNone(user, "postinst made no user vesk-input")
        if self.user_before is None:
            self.assertLess(user.pw_uid, 1000)  # made by the package: a system user
        members = grp.getgrnam("input")
        self.assertTrue(user.pw_gid == members.gr_gid or "vesk-input" in members.gr_mem)
        # Installed, not enabled: the administrator turns it on.
        self.assertFalse(os.path.lexists(ENABLED))


class RemovalTest(unittest.TestCase):
    def test_remove_disables_the_socket_then_purge_leaves_nothing(self):
        self.addCleanup(purge)
        install(DEB)
        enabled = False
        if shutil.which("systemctl"):
            # As an administrator enables it (offline when systemd is not running here).
            run("systemctl", "enable", "vesk-input.socket")
            enabled = os.path.islink(ENABLED)
        run("apt-get", "remove", "-y", "-o", "DPkg::Lock::Timeout=120", PACKAGE)
        for path in (RECORDER, VIEW, SERVICE_BINARY, SOCKET_UNIT, SERVICE_UNIT, VIEWER):
            self.assertFalse(os.path.lexists(path), path)
        if enabled:
            self.assertFalse(os.path.lexists(ENABLED), "removal left the socket enabled")
        # The maintainer scripts still have a purge to do.
        self.assertEqual(package_status(), "deinstall ok config-files")

        run("apt-get", "purge", "-y", "-o", "DPkg::Lock::Timeout=120", PACKAGE)
        self.assertIsNone(package_status())
        for path in (DOC, "/usr/share/vesk-capture", "/usr/libexec/vesk-capture",
                     "/var/lib/systemd/deb-systemd-helper-enabled/vesk-input.socket.dsh-also"):
            self.assertFalse(os.path.lexists(path), path)
        # System users stay, as Debian leaves them.
        self.assertIsNotNone(InstalledTest.user())


if __name__ == "__main__":
    unittest.main()

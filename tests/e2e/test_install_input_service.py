"""scripts/install-input-service into a scratch system image (--root): the files it
installs with their modes, units that run the installed binary as vesk-input and
listen where the recorder connects, the system user in `input`, the units as
systemd-analyze reads them, and an uninstall that removes everything and may run
twice. Needs root, as the script does; the running system is never touched."""

import filecmp
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from xenv import BUILD_DIR, temp_dir

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "install-input-service")
BINARY = "/usr/local/lib/vesk-capture/vesk-input-service"
SOCKET_UNIT = "/etc/systemd/system/vesk-input.socket"
SERVICE_UNIT = "/etc/systemd/system/vesk-input.service"
ENABLED = "/etc/systemd/system/sockets.target.wants/vesk-input.socket"
SYSUSERS = "/etc/sysusers.d/vesk-input.conf"
STANDARD_UNITS = "/usr/lib/systemd/system"


def recorders_socket():
    """The socket the recorder connects to unless told otherwise, read from its source
    so that the unit and the recorder cannot drift apart."""
    with open(os.path.join(REPO, "src", "platform", "kernel_input", "kernel_input.cpp")) as f:
        return re.search(r'kServiceSocket\s*=\s*"([^"]+)"', f.read()).group(1)


def unit_settings(path):
    """{section: {key: [values]}}: systemd lets a key repeat."""
    sections, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = sections.setdefault(line.strip("[]"), {})
            else:
                key, value = line.split("=", 1)
                section.setdefault(key, []).append(value)
    return sections


def user_database(image):
    """The image's users ({name: passwd fields}) and groups ({name: members})."""
    with open(os.path.join(image, "etc", "passwd")) as f:
        users = {line.split(":")[0]: line.rstrip("\n").split(":") for line in f if line.strip()}
    with open(os.path.join(image, "etc", "group")) as f:
        groups = {fields[0]: [m for m in fields[3].split(",") if m]
                  for fields in (line.rstrip("\n").split(":") for line in f if line.strip())}
    return users, groups


def scratch_image(add_cleanup):
    """A root with this machine's users and groups, less any vesk-input an earlier test
    made here, so that the script has to create it."""
    image = tempfile.mkdtemp(prefix="vesk-e2e-")
    add_cleanup(shutil.rmtree, image, ignore_errors=True)
    os.makedirs(os.path.join(image, "etc"))
    with open("/etc/passwd") as source, open(os.path.join(image, "etc", "passwd"), "w") as f:
        f.writelines(line for line in source if not line.startswith("vesk-input:"))
    with open("/etc/group") as source, open(os.path.join(image, "etc", "group"), "w") as f:
        for line in source:
            fields = line.rstrip("\n").split(":")
            if fields[0] == "vesk-input":
                continue
            fields[3] = ",".join(m for m in fields[3].split(",") if m and m != "vesk-input")
            f.write(":".join(fields) + "\n")
    return image


def run_script(*args):
    env = dict(os.environ, VESK_BUILD_DIR=os.path.abspath(BUILD_DIR))
    proc = subprocess.run([SCRIPT, *args], env=env, capture_output=True, text=True, timeout=600)
    output = proc.stdout + proc.stderr
    if proc.returncode != 0:
        raise AssertionError(f"{' '.join(args)}: exit status {proc.returncode}\n{output}")
    return output


def needs_root_and_systemd_tools(cls):
    missing = [t for t in ("systemd-sysusers", "systemctl") if not shutil.which(t)]
    if os.geteuid() != 0:
        return unittest.skip("installs files owned by root: run as root")(cls)
    if missing:
        return unittest.skip("not installed: " + ", ".join(missing))(cls)
    return cls


@needs_root_and_systemd_tools
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = scratch_image(cls.addClassCleanup)
        cls.output = run_script("--root", cls.image)

    def path(self, installed):
        return self.image + installed

    def test_files_and_modes(self):
        for installed, mode in ((BINARY, 0o755), (SOCKET_UNIT, 0o644), (SERVICE_UNIT, 0o644),
                                (SYSUSERS, 0o644)):
            with self.subTest(installed=installed):
                info = os.lstat(self.path(installed))
                self.assertTrue(stat.S_ISREG(info.st_mode))
                self.assertEqual(stat.S_IMODE(info.st_mode), mode)
                self.assertEqual((info.st_uid, info.st_gid), (0, 0))
        self.assertTrue(filecmp.cmp(self.path(BINARY), os.path.join(BUILD_DIR, "vesk-input-service"),
                                    shallow=False))
        self.assertEqual(os.readlink(self.path(ENABLED)), SOCKET_UNIT)

    def test_units_run_the_binary_as_vesk_input_where_the_recorder_connects(self):
        socket = unit_settings(self.path(SOCKET_UNIT))["Socket"]
        self.assertEqual(socket["ListenStream"], [recorders_socket()])
        self.assertEqual(socket["SocketMode"], ["0666"])
        service = unit_settings(self.path(SERVICE_UNIT))["Service"]
        self.assertEqual(service["ExecStart"], [BINARY])
        self.assertEqual(service["User"], ["vesk-input"])
        self.assertEqual(service["Group"], ["input"])
        # Input devices read-only, and no privilege beyond the group.
        self.assertEqual(service["DevicePolicy"], ["closed"])
        self.assertEqual(service["DeviceAllow"], ["char-input r"])
        self.assertEqual(service["CapabilityBoundingSet"], [""])
        self.assertEqual(service["NoNewPrivileges"], ["yes"])
        self.assertNotIn("DynamicUser", service)
        self.assertNotIn("PrivateUsers", service)

    def test_system_user_is_a_member_of_input(self):
        users, groups = user_database(self.image)
        self.assertIn("vesk-input", users, self.output)
        self.assertLess(int(users["vesk-input"][2]), 1000)  # a system user
        self.assertIn("vesk-input", groups["input"])

    def test_systemd_reads_the_units(self):
        if not shutil.which("systemd-analyze") or not os.path.isdir(STANDARD_UNITS):
            self.skipTest("systemd-analyze and systemd's own units are needed to verify units")
        # The targets the units hang on come from systemd's own units, in a copy of
        # the image so that the other checks see only what the script installed.
        image = temp_dir(self)
        shutil.copytree(self.image, image, symlinks=True, dirs_exist_ok=True)
        shutil.copytree(STANDARD_UNITS, image + STANDARD_UNITS, symlinks=True)
        proc = subprocess.run(["systemd-analyze", "verify", "--root=" + image, SOCKET_UNIT,
                               SERVICE_UNIT], capture_output=True, text=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, ""))


@needs_root_and_systemd_tools
class UninstallTest(unittest.TestCase):
    def test_install_twice_then_uninstall_twice(self):
        image = scratch_image(self.addCleanup)
        run_script("--root", image)
        first = user_database(image)
        run_script("--root", image)
        self.assertEqual(user_database(image), first)

        run_script("--uninstall", "--root", image)
        for installed in (BINARY, os.path.dirname(BINARY), SOCKET_UNIT, SERVICE_UNIT, ENABLED,
                          SYSUSERS):
            self.assertFalse(os.path.lexists(image + installed), installed)
        # System users stay, as Debian leaves them.
        self.assertIn("vesk-input", user_database(image)[0])
        run_script("--uninstall", "--root", image)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a folder it may not see.

Each folder lists the folders it may include besides its own; arrows point
down only: commands -> recorder and activity -> contracts -> base, and
backends implement the contracts. A folder missing from the table is an
error too, so a new folder must say where it stands."""

import os
import re
import sys

ALLOWED = {
    "base": set(),
    "video": {"base"},
    "video/h264": {"base"},
    "video/mp4": {"base"},
    "protocol": {"base"},
    "input": {"base"},
    "platform": {"base"},
    "capture": {"platform", "base"},
    "activity": {"platform", "protocol", "base"},
    "recorder": {"activity", "platform", "protocol", "base"},
    "inventory": {"platform", "protocol", "base"},
    "record": {"recorder", "activity", "inventory", "platform", "protocol", "base"},
    "recovery": {"activity", "platform", "protocol", "base"},
    "platform/libav": {"base"},
    "platform/scaler": {"platform/libav", "base"},
    "platform/mp4": {"platform/libav", "platform", "video", "video/h264", "video/mp4", "base"},
    "platform/x11": {"platform/scaler", "capture", "platform", "base"},
    "platform/sway": {"platform", "base"},
    "platform/wayland": {"capture", "platform", "base"},
    "platform/wlroots": {"platform/wayland", "platform/sway", "platform/scaler", "platform/kernel_input",
                         "capture", "platform", "base"},
    "platform/pipewire": {"platform/scaler", "capture", "platform", "base"},
    "platform/dbus": {"base"},
    "platform/evdev": {"input", "base"},
    "platform/kernel_input": {"platform/evdev", "input", "platform", "base"},
    "platform/gnome": {"platform/dbus", "platform/pipewire", "platform/kernel_input", "capture",
                       "platform", "base"},
    "platform/gdbus": {"base"},
    "platform/kde": {"platform/gdbus", "platform", "base"},
    "platform/portal": {"platform/gdbus", "platform/kde", "platform/pipewire", "platform/wayland",
                        "platform/kernel_input", "capture", "platform", "base"},
    # The input service, a program of its own.
    "input_service": {"platform/evdev", "platform/dbus", "input", "base"},
    # The composition root wires everything together.
    "app": None,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def violations(src):
    found = []
    for directory, _, files in os.walk(src):
        folder = os.path.relpath(directory, src).replace(os.sep, "/")
        sources = [f for f in files if f.endswith((".h", ".cpp"))]
        if not sources or folder == ".":
            continue
        if folder not in ALLOWED:
            found.append(f"{folder}/: a folder the layering table does not know")
            continue
        allowed = ALLOWED[folder]
        for name in sources:
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                target = os.path.dirname(header)
                if not os.path.exists(os.path.join(src, header)):
                    found.append(f"{folder}/{name}: includes {header}, which is not under src/")
                elif allowed is not None and target != folder and target not in allowed:
                    found.append(f"{folder}/{name}: includes {header} ({target}/ is not below {folder}/)")
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    found = violations(src)
    for line in found:
        print(line)
    print(f"{'layering: ' + str(len(found)) + ' wrong includes' if found else 'layering: every include points down'}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

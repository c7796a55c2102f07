"""The installed package, end to end: starts the program from the prefix the package test installed it into,
in the session run.sh gives it, and reads its control window back from the X server as a dock does: the window's
class and instance name (WM_CLASS) against the installed desktop entry, whose file name is the application id and
whose StartupWMClass names the windows' class, and the window's icons (_NET_WM_ICON) against the sizes of the
icons installed into the theme.
"""

import configparser
import glob
import os
import re
import struct
import subprocess

import harness
from harness import wait_for

TITLE = "Sorvi"


def installed_entry(prefix):
    """The one desktop entry of the package: its id (the file name without .desktop) and its keys."""
    found = glob.glob(os.path.join(prefix, "share", "applications", "*.desktop"))
    if len(found) != 1:
        raise harness.Failure(f"expected one installed desktop entry, found {found!r}")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(found[0], encoding="utf-8")
    return os.path.basename(found[0])[: -len(".desktop")], entry["Desktop Entry"]


def installed_icon_sizes(prefix, name):
    """The pixel sizes of the theme's icons of that name, as their PNG headers give them."""
    sizes = set()
    for path in glob.glob(os.path.join(prefix, "share", "icons", "hicolor", "*", "apps", f"{name}.png")):
        with open(path, "rb") as file:
            head = file.read(24)
        sizes.add(struct.unpack(">II", head[16:24]))
    return sizes


def window_class(window):
    """WM_CLASS as (instance name, class)."""
    output = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], capture_output=True, text=True).stdout
    found = re.search(r'=\s*"((?:[^"\\]|\\.)*)",\s*"((?:[^"\\]|\\.)*)"', output)
    return (found.group(1), found.group(2)) if found else output.strip()


def window_icon_sizes(window):
    """The sizes of the images of _NET_WM_ICON: each is a width, a height, then width × height pixels."""
    # xprop stops at 250,000 bytes of a property unless told otherwise; a 256-pixel image alone is 262,144.
    output = subprocess.run(["xprop", "-len", str(1 << 26), "-id", str(window), "-notype", "32c", "_NET_WM_ICON"],
                            capture_output=True, text=True).stdout
    if "=" not in output:
        return []
    values = [int(value) for value in output.split("=", 1)[1].replace("\n", " ").split(",") if value.strip()]
    sizes, at = [], 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        sizes.append((width, height))
        at += 2 + width * height
    return sorted(sizes) if at == len(values) else ("a list that does not add up", sizes, len(values))


def steps(options, checks, held):
    prefix = os.path.dirname(os.path.dirname(options.program))
    application_id, entry = installed_entry(prefix)
    print(f"the installed entry: {application_id}.desktop, StartupWMClass={entry.get('StartupWMClass')}, "
          f"Icon={entry.get('Icon')}", flush=True)
    # As a desktop finds the package: its data under the prefix, ahead of the system's.
    variables = {"XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/local/share:/usr/share"}
    process = harness.start_program([options.program], options.log_path, None, variables=variables)
    held.append(process)
    window = harness.find_window(process, TITLE)

    def probe():
        seen = window_class(window)
        return seen if isinstance(seen, tuple) else harness.Seen(seen)

    seen = wait_for("the window to carry WM_CLASS", probe, 10, process)
    print(f"WM_CLASS of the control window: {seen[0]!r}, {seen[1]!r}", flush=True)
    checks.expect(seen[1] == entry.get("StartupWMClass"),
                  "the window's class is the one the entry's StartupWMClass names", seen)
    # GTK's program name is both the instance name and, on Wayland, the application id.
    checks.expect(seen[0] == application_id, "its instance name is the entry's id, the application id", seen)

    expected = installed_icon_sizes(prefix, entry.get("Icon"))
    checks.expect(len(expected) >= 2, "the theme holds the entry's icon in several sizes", sorted(expected))
    icons = window_icon_sizes(window)
    print(f"_NET_WM_ICON sizes: {icons}", flush=True)
    checks.expect(icons == sorted(expected), "the window gives its icon in each size the theme has",
                  {"window": icons, "theme": sorted(expected)})
    harness.close_and_wait(checks, process, [window])


if __name__ == "__main__":
    harness.main("installed program", 40, steps)

"""The package installed into a fresh prefix, as a distribution packager installs it: the files are where a
desktop and its icon theme look for them, the icons are the packaging icons at the sizes their
folders say, and the desktop tools accept the entry and the metadata.

    install_test.py --build BUILD --prefix PREFIX --config shell/app.json --version VERSION
"""

import argparse
import configparser
import json
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

HICOLOR_INDEX = "/usr/share/icons/hicolor/index.theme"
PROGRAM = "sorvi-desktop"


class Checks:
    def __init__(self):
        self.failed = 0

    def expect(self, holds, description, seen=None):
        print(f"{'ok' if holds else 'FAILED'} - {description}" + ("" if holds or seen is None else f": {seen!r}"),
              flush=True)
        self.failed += not holds


def png_size(path):
    with open(path, "rb") as file:
        head = file.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def icon_folders(name):
    """The hicolor folders a packaging icon belongs in, by its name: WxH.png is size WxH, WxH@2x.png the same
    size at scale 2, which is also the plain size twice as large."""
    stem = name[: -len(".png")]
    double = stem.endswith("@2x")
    width, height = (int(n) for n in stem.removesuffix("@2x").split("x"))
    if not double:
        return [f"{width}x{height}"]
    return [f"{width}x{height}@2", f"{2 * width}x{2 * height}"]


def expected_tree(config, identifier):
    """Every file the install puts under the prefix, with the source it is a copy of (None: built)."""
    folder = os.path.dirname(config["__path"])
    tree = {
        f"bin/{PROGRAM}": None,
        f"share/applications/{identifier}.desktop": os.path.join(folder, "linux", f"{identifier}.desktop"),
        f"share/metainfo/{identifier}.metainfo.xml": os.path.join(folder, "linux", f"{identifier}.metainfo.xml"),
    }
    for icon in config["bundle"]["icons"]:
        if icon.endswith(".png"):
            for theme_folder in icon_folders(os.path.basename(icon)):
                tree[f"share/icons/hicolor/{theme_folder}/apps/{identifier}.png"] = os.path.join(folder, icon)
    return tree


def theme_folders():
    """The hicolor folders with their size and scale, as the theme's index names them."""
    index = configparser.ConfigParser(interpolation=None, strict=False)
    index.read(HICOLOR_INDEX)
    folders = {}
    for name in index["Icon Theme"]["Directories"].split(","):
        section = index[name] if name in index else {}
        folders[name] = (int(section.get("Size", 0)), int(section.get("Scale", 1)))
    return folders


def installed_files(prefix):
    found = set()
    for root, _, files in os.walk(prefix):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), prefix))
    return found


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


def run_tool(checks, command, description):
    done = subprocess.run(command, capture_output=True, text=True)
    output = (done.stdout + done.stderr).strip()
    checks.expect(done.returncode == 0, description, output)
    return output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--version", required=True)
    options = parser.parse_args()

    with open(options.config) as file:
        config = json.load(file)
    config["__path"] = os.path.abspath(options.config)
    identifier, product = config["identifier"], config["productName"]
    prefix = os.path.abspath(options.prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    installed = subprocess.run(["cmake", "--install", options.build, "--prefix", prefix],
                               capture_output=True, text=True)
    if installed.returncode != 0:
        print(f"FAILED - cmake --install: {installed.stdout}{installed.stderr}", flush=True)
        return 1

    checks = Checks()
    tree = expected_tree(config, identifier)
    files = installed_files(prefix)
    print("installed:\n" + "\n".join(f"  {path}" for path in sorted(files)), flush=True)
    checks.expect(files == set(tree), "the prefix holds exactly the package's files",
                  {"missing": sorted(set(tree) - files), "unexpected": sorted(files - set(tree))})

    source_tree = os.path.dirname(os.path.dirname(config["__path"]))
    program = os.path.join(prefix, "bin", PROGRAM)
    checks.expect(os.access(program, os.X_OK), f"bin/{PROGRAM} is executable")
    for path, source in sorted(tree.items()):
        if source is None or path not in files:
            continue
        with open(os.path.join(prefix, path), "rb") as copy, open(source, "rb") as original:
            checks.expect(copy.read() == original.read(), f"{path} is {os.path.relpath(source, source_tree)} unchanged")

    folders = theme_folders()
    for path in sorted(p for p in tree if p.startswith("share/icons/hicolor/") and p in files):
        theme_folder = path.split("/")[3]
        known = folders.get(f"{theme_folder}/apps")
        checks.expect(known is not None, f"{theme_folder}/apps is a folder of the hicolor theme")
        if known is None:
            continue
        size, scale = known
        seen = png_size(os.path.join(prefix, path))
        checks.expect(seen == (size * scale, size * scale),
                      f"{path} is a PNG image of {size * scale} × {size * scale} pixels", seen)

    entry_path = os.path.join(prefix, "share", "applications", f"{identifier}.desktop")
    metainfo_path = os.path.join(prefix, "share", "metainfo", f"{identifier}.metainfo.xml")
    if not (os.path.exists(entry_path) and os.path.exists(metainfo_path)):
        checks.expect(False, "the desktop entry and the metadata are installed")
        return 1
    output = run_tool(checks, ["desktop-file-validate", entry_path], "desktop-file-validate accepts the entry")
    checks.expect(output == "", "and has nothing to say about it", output)
    run_tool(checks, ["appstreamcli", "validate", "--no-net", metainfo_path],
             "appstreamcli validate --no-net accepts the metadata")

    entry = desktop_entry(entry_path)
    checks.expect(entry.get("Name") == product, f"the entry's Name is {product!r}", entry.get("Name"))
    checks.expect(entry.get("Exec", "").split()[:1] == [PROGRAM], f"it runs {PROGRAM}", entry.get("Exec"))
    checks.expect(entry.get("Icon") == identifier, f"its Icon is the theme name {identifier}", entry.get("Icon"))
    checks.expect(entry.get("StartupWMClass") == identifier,
                  f"its windows are those of class {identifier}", entry.get("StartupWMClass"))

    component = ElementTree.parse(metainfo_path).getroot()
    checks.expect(component.findtext("id") == identifier, f"the metadata's id is {identifier}",
                  component.findtext("id"))
    checks.expect(component.findtext("name") == product, f"its name is {product!r}", component.findtext("name"))
    launchable = component.find("launchable[@type='desktop-id']")
    checks.expect(launchable is not None and launchable.text == f"{identifier}.desktop",
                  "it launches the installed entry", None if launchable is None else launchable.text)
    checks.expect(component.findtext("provides/binary") == PROGRAM, f"it provides {PROGRAM}",
                  component.findtext("provides/binary"))
    releases = [release.get("version") for release in component.findall("releases/release")]
    checks.expect(releases[:1] == [options.version], f"its newest release is {options.version}", releases)

    print(f"{checks.failed} check(s) failed" if checks.failed else "all checks passed", flush=True)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the program's resources as they sit in the executable, with icoutils' wrestool and mingw's objdump:
a GUI-subsystem executable, icon group 32512 of six 32-bit PNG images from 16 to 256 pixels (images 1 to 6,
language 1033), one version block and one manifest that asks only for the common controls 6."""

import argparse
import re
import struct
import subprocess
import sys

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wrestool", required=True)
    parser.add_argument("--objdump", required=True)
    args = parser.parse_args()

    headers = run(args.objdump, "-p", args.program).decode()
    check(re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", headers, re.M) is not None,
          "the executable is of the GUI subsystem")

    listing = run(args.wrestool, "-l", args.program).decode()
    found = sorted(re.findall(r"--type=(\S+) --name=(\S+) --language=(\d+)", listing))
    expected = sorted([("14", "32512", "1033"), ("16", "1", "1033"), ("24", "1", "1033")]
                      + [("3", str(n), "1033") for n in range(1, 7)])
    check(found == expected, f"the resources are the icon group, six images, a version block and a manifest: {found}")

    def extract(kind, name):
        return run(args.wrestool, "-x", "--raw", f"--type={kind}", f"--name={name}", args.program)

    # The group: a header, then one 14-byte entry an image naming its size, depth and image resource.
    group = extract(14, 32512)
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind, count) == (0, 1, 6), f"icon group 32512 holds six icon images: {(reserved, kind, count)}")
    sizes = [16, 24, 32, 48, 64, 256]
    for index in range(count):
        width, height, colours, _, planes, bits, size, image = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        side = sizes[index] if index < len(sizes) else None
        check((width or 256, height or 256, bits, image) == (side, side, 32, index + 1),
              f"group entry {index + 1}: {width or 256}x{height or 256}, {bits} bits, image {image}")
        png = extract(3, image)
        check(len(png) == size, f"image {image} is as long as its group entry says")
        check(png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR", f"image {image} is a PNG image")
        png_width, png_height, depth, colour_type = struct.unpack_from(">IIBB", png, 16)
        check((png_width, png_height, depth, colour_type) == (side, side, 8, 6),
              f"image {image} is {side}x{side} RGBA: {(png_width, png_height, depth, colour_type)}")

    manifest = extract(24, 1).decode("utf-8")
    identity = re.findall(r"<assemblyIdentity\b([^>]*)/>", manifest)
    check(len(identity) == 1, "the manifest names one assembly")
    attributes = dict(re.findall(r'(\w+)="([^"]*)"', identity[0])) if identity else {}
    check(attributes == {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                         "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"},
          f"the one dependency is the common controls 6: {attributes}")
    check(manifest.count("<dependency>") == 1, "the manifest has one dependency")
    for absent in ("trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness", "compatibility",
                   "supportedOS"):
        check(absent not in manifest, f"the manifest declares no {absent}")

    version = extract(16, 1)
    check(b"\xbd\x04\xef\xfe" in version, "the version block has its fixed part")

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The program's layers point one way: main assembles the modules, the modules (account, workspace) build on the
core, and the core includes none of them. Every quoted include under the source folder is resolved as the
compiler would (beside the including file first, then from the source folder) and checked against that order.

usage: include_layers.py SOURCE_FOLDER   (shell/src)
"""

import re
import sys
import tempfile
from pathlib import Path

MODULES = {"account", "workspace"}
# What each layer may not include.
FORBIDDEN = {
    "core": MODULES | {"main"},
    "account": {"main"},
    "workspace": {"main"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = {".cpp", ".hpp", ".h", ".inc"}


def layer_of(path: Path, root: Path):
    try:
        parts = path.resolve().relative_to(root.resolve()).parts
    except ValueError:
        return None
    return parts[0] if len(parts) > 1 else None


def resolve(including: Path, name: str, root: Path) -> Path:
    beside = including.parent / name
    return beside if beside.exists() else root / name


def violations(root: Path):
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        layer = layer_of(path, root)
        forbidden = FORBIDDEN.get(layer, set())
        if not forbidden:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for name in INCLUDE.findall(text):
            target = layer_of(resolve(path, name, root), root)
            if target in forbidden:
                found.append(f"{path.relative_to(root)}: {layer} includes {target} (\"{name}\")")
    return found


def check_finds_each_kind():
    """The check itself: a small tree with one include of each forbidden kind, and one allowed."""
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        files = {
            "core/commands.cpp": '#include "workspace/page.hpp"\n#include "helpers.hpp"\n',
            "core/helpers.hpp": "",
            "account/module.cpp": '#include "../main/startup.hpp"\n#include "../core/helpers.hpp"\n',
            "workspace/page.hpp": '#  include "main/startup.hpp"\n',
            "main/startup.hpp": '#include "../account/module.hpp"\n',
        }
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        found = violations(root)
        expected = [
            'account/module.cpp: account includes main ("../main/startup.hpp")',
            'core/commands.cpp: core includes workspace ("workspace/page.hpp")',
            'workspace/page.hpp: workspace includes main ("main/startup.hpp")',
        ]
        if found != expected:
            print("the include check misreads its own sample tree:", *found, sep="\n  ")
            return False
    return True


def main(argv):
    if len(argv) != 2 or not Path(argv[1]).is_dir():
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if not check_finds_each_kind():
        return 1
    found = violations(Path(argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers' order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

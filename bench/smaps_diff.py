"""Where two processes' memory differs: resident set size by mapping, read from /proc/PID/smaps.

As a module (startup.py --mappings uses it): regions(pid), mappings_of(pid) and print_top(). On its own:

    bench/smaps_diff.py PID PID [--top N]      the first process against the second, by mapping

A mapping is named by its file's base name, or by the kernel's name for it ([heap], [stack], [anon], …); the
figures are KiB of RSS added up over every mapping of that name: unlike PSS, a process's RSS does not move
with what other programs on the machine map of the same files.
"""

import argparse
import os
import re
import sys

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) ")


def mapping_name(header):
    """The name a smaps header line gives its mapping, made comparable between processes."""
    fields = header.split(maxsplit=5)
    if len(fields) < 6:
        return "[anon]"
    name = fields[5].strip()
    name = name.removesuffix(" (deleted)")
    if name.startswith("["):
        return name
    if name.startswith("/memfd:"):
        return "memfd:" + name[len("/memfd:"):].split(" ")[0]
    return os.path.basename(name)


def regions(pid):
    """(start, end, header line, RSS KiB) for each mapping of the process; raises OSError once it has gone."""
    current = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            if header := HEADER.match(line):
                current = (int(header.group(1), 16), int(header.group(2), 16), line)
            elif line.startswith("Rss:") and current is not None:
                yield (*current, int(line.split()[1]))


def mappings_of(pid):
    """KiB of RSS by mapping name; empty once the process has gone."""
    totals = {}
    try:
        for _, _, header, rss in regions(pid):
            name = mapping_name(header)
            totals[name] = totals.get(name, 0) + rss
    except OSError:
        return {}
    return totals


def add_into(total, more):
    for name, kib in more.items():
        total[name] = total.get(name, 0) + kib
    return total


def print_top(title, first, second, names=("program", "bare"), top=12):
    """The mappings whose memory differs most between two {name: KiB} tables, largest difference first."""
    every = set(first) | set(second)
    rows = sorted(every, key=lambda name: abs(first.get(name, 0) - second.get(name, 0)), reverse=True)
    whole_first, whole_second = sum(first.values()), sum(second.values())
    print(f"  {title}: {whole_first / 1024:.1f} MiB against {whole_second / 1024:.1f} MiB "
          f"({(whole_first - whole_second) / 1024:+.1f} MiB)")
    print(f"    {'mapping':<44} {names[0]:>9} {names[1]:>9} {'diff':>9}  (MiB)")
    for name in rows[:top]:
        a, b = first.get(name, 0) / 1024, second.get(name, 0) / 1024
        print(f"    {name[:44]:<44} {a:9.1f} {b:9.1f} {a - b:+9.1f}")


def main():
    parser = argparse.ArgumentParser(description="RSS by mapping: one process against another")
    parser.add_argument("first", type=int)
    parser.add_argument("second", type=int)
    parser.add_argument("--top", type=int, default=20)
    options = parser.parse_args()
    first, second = mappings_of(options.first), mappings_of(options.second)
    if not first or not second:
        print("smaps_diff.py: a process cannot be read", file=sys.stderr)
        return 1
    print_top(f"{options.first} against {options.second}", first, second,
              names=(str(options.first), str(options.second)), top=options.top)
    return 0


if __name__ == "__main__":
    sys.exit(main())

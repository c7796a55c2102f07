"""Start-up benchmark: the program against a bare WebKitGTK window that loads the same page (bare_webview).

Both run their web processes in the engine's sandbox, and neither has the remote inspector on. For each run:
the time from starting the process to the moment the control page has loaded, which each says on standard
output (the bare window always, the program with MOLDURA_LOAD_LOG set), and the proportional set size of its
whole process tree (the user-interface process, the web and network processes, the sandbox's helpers),
sampled every 250 ms for 20 s after the start. From the samples: the peak once the page has loaded, the settled
figure (the median of the last 5 s), and the same by process; then all of it again by private memory, which
what other programs on the machine map does not move. The runs alternate between the two, each kind
with its own profile folder, warmed up by one run that is not counted.

With --mappings, each run also reads /proc/PID/smaps at a few moments and prints, by process, the mappings that
differ most between the two (reading them costs a little time, so those runs are for finding where, not for
the figures).

Run by startup.sh on a fresh virtual display; prints a line per run, then medians and ratios.
"""

import argparse
import array
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

import harness  # noqa: E402
import smaps_diff  # noqa: E402
import windows  # noqa: E402

SETTLED_TARGET = 1.05
PEAK_TARGET = 1.10
TIME_TARGET = 1.10

PERIOD = 0.25
DURATION = 20.0
SETTLED_FROM = 15.0
ROLES = ("ui", "web", "network", "other")
PAGE = os.sysconf("SC_PAGE_SIZE")
# Reading every page's frame takes a tenth of a second or more: once a second only.
PAGES_EVERY = 4
# Moments (seconds after the start) at which --mappings reads the trees by mapping.
MAPPING_MOMENTS = (3.0, 6.0, 18.0)


def role_of(pid, root):
    if pid == root:
        return "ui"
    try:
        with open(f"/proc/{pid}/comm") as comm:
            name = comm.read().strip()
    except OSError:
        return "other"
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def memory_of(pid):
    """(PSS, private) in KiB, or None for a process gone or without memory of its own. The private part (pages
    no other process maps) does not change with what else runs on the machine; the shared libraries' share of
    PSS does, since every process that maps a page takes its part, those of other programs too."""
    figures = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Private_Clean", "Private_Dirty"):
                    figures[name] = int(rest.split()[0])
    except OSError:
        return None
    if "Pss" not in figures:
        return None
    return figures["Pss"], figures.get("Private_Clean", 0) + figures.get("Private_Dirty", 0)


def sample(root):
    """KiB by role over the tree: ({role: PSS}, {role: private})."""
    shares, private = dict.fromkeys(ROLES, 0), dict.fromkeys(ROLES, 0)
    for pid in harness.process_tree(root):
        figures = memory_of(pid)
        if figures is not None:
            role = role_of(pid, root)
            shares[role] += figures[0]
            private[role] += figures[1]
    return shares, private


PRESENT = 1 << 63
FRAME = (1 << 55) - 1


def frames_of(pid, frames):
    """Adds the physical page frames the process has resident to the set (needs root: the kernel hides frame
    numbers from others, and then every frame reads as 0)."""
    ranges = [(start, end) for start, end, _, rss in smaps_diff.regions(pid) if rss > 0]
    with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for start, end in ranges:
            pagemap.seek(start // PAGE * 8)
            left = (end - start) // PAGE * 8
            while left:
                chunk = pagemap.read(min(left, 1 << 16))
                if not chunk:
                    break
                left -= len(chunk)
                if chunk.count(0) == len(chunk):
                    continue
                entries = array.array("Q")
                entries.frombytes(chunk)
                frames.update(entry & FRAME for entry in entries if entry & PRESENT)


def pages_once(root):
    """(tree KiB, {role: KiB}) counting each resident physical page once, however many processes map it: unlike
    PSS, it does not move with what other programs on the machine map. None where frames cannot be read."""
    tree, by_role = set(), {role: set() for role in ROLES}
    for pid in harness.process_tree(root):
        try:
            frames_of(pid, by_role[role_of(pid, root)])
        except OSError:
            continue  # gone
    for frames in by_role.values():
        tree |= frames
    if not tree or tree == {0}:
        return None
    return len(tree) * PAGE // 1024, {role: len(frames) * PAGE // 1024 for role, frames in by_role.items()}


def mappings_by_role(root):
    tables = {role: {} for role in ROLES}
    for pid in harness.process_tree(root):
        smaps_diff.add_into(tables[role_of(pid, root)], smaps_diff.mappings_of(pid))
    return tables


class Kind:
    def __init__(self, name, command, env_extra):
        self.name = name
        self.command = command
        self.env_extra = env_extra
        self.home = tempfile.mkdtemp(prefix=f"sorvi-bench-{name}.")
        self.runs = []  # per measured run: {reading: Run}


class Run:
    """One run's samples as read one way: (seconds, tree KiB, {role: KiB}) each."""

    def __init__(self, loaded, address, samples, mappings):
        self.loaded = loaded  # seconds after the start
        self.address = address
        self.samples = samples
        self.mappings = mappings  # {moment: {role: {mapping: KiB}}}

    def peak(self):
        """(KiB, {role: KiB}) at the largest total once the page has loaded."""
        after = [(total, roles) for at, total, roles in self.samples if at >= self.loaded]
        return max(after or [(0, dict.fromkeys(ROLES, 0))], key=lambda pair: pair[0])

    def settled(self):
        last = [(total, roles) for at, total, roles in self.samples if at >= SETTLED_FROM]
        by_role = {role: statistics.median(roles[role] for _, roles in last) for role in ROLES}
        return statistics.median(total for total, _ in last), by_role

    def at(self, moment):
        """{role: KiB} of the sample nearest that moment."""
        return min(self.samples, key=lambda sample: abs(sample[0] - moment))[2]


def readings(loaded, address, raw, mappings):
    """The run read three ways: {"PSS": Run, "private": Run, "pages once": Run}."""
    summed = lambda roles: (sum(roles.values()), roles)  # noqa: E731
    by = {
        "PSS": [(at, *summed(pss)) for at, pss, _, _ in raw],
        "private": [(at, *summed(private)) for at, _, private, _ in raw],
        "pages once": [(at, *once) for at, _, _, once in raw if once is not None],
    }
    return {what: Run(loaded, address, samples, mappings) for what, samples in by.items()}


def environment_for(kind):
    env = dict(harness.program_environment(), **kind.env_extra)
    folders = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache", "XDG_CONFIG_HOME": "config"}
    for name, sub in folders.items():
        env[name] = os.path.join(kind.home, sub)
        os.makedirs(env[name], exist_ok=True)
    return env


def read_load_line(stream, found):
    """The first 'load-finished MICROSECONDS [ADDRESS]' line; the rest is read and dropped."""
    for line in stream:
        if "moment" not in found and line.startswith("load-finished "):
            fields = line.split()
            found["moment"] = int(fields[1]) / 1e6
            found["address"] = fields[2] if len(fields) > 2 else "(not said)"


def close(process):
    try:
        windows.request_close(harness.find_window(process, "Sorvi"))
        code = process.wait(timeout=15)
        if code != 0:
            print(f"  note: ended with status {code}", flush=True)
    except Exception as error:  # a window not found, or not closing: the run's figures stand all the same
        print(f"  note: not closed by its window ({error}); killed", flush=True)


def one_run(kind, with_mappings):
    env = environment_for(kind)
    started = time.monotonic()
    process = subprocess.Popen(kind.command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    found = {}
    reader = threading.Thread(target=read_load_line, args=(process.stdout, found), daemon=True)
    reader.start()
    samples, mappings = [], {}
    moments = list(MAPPING_MOMENTS) if with_mappings else []
    try:
        tick = 0
        while tick * PERIOD <= DURATION:
            delay = started + tick * PERIOD - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if process.poll() is not None:
                raise RuntimeError(f"{kind.name} ended early with status {process.returncode}")
            at = time.monotonic() - started
            # Not while the start is being timed: reading every frame is the sampler's heaviest work.
            once = pages_once(process.pid) if "moment" in found and tick % PAGES_EVERY == 0 else None
            samples.append((at, *sample(process.pid), once))
            if moments and at >= moments[0]:
                mappings[moments.pop(0)] = mappings_by_role(process.pid)
            tick += 1
        if "moment" not in found:
            raise RuntimeError(f"{kind.name}: no load-finished line in {DURATION:.0f} s")
        close(process)
        return readings(found["moment"] - started, found["address"], samples, mappings)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        reader.join(timeout=5)


def mib(kib):
    return kib / 1024


def ratio_line(what, program, bare, target, unit="MiB"):
    ratio = program / bare
    verdict = "within" if ratio <= target else "OVER"
    return f"{what:<24} {program:9.1f} {bare:9.1f} {unit:<3}  {ratio:5.3f}×  (target ≤ {target:.2f}×: {verdict})"


def spread_line(what, program, bare):
    """The settled figure's min, median and max over the runs, of each kind."""
    def spread(reading):
        values = [mib(r.settled()[0]) for r in reading.runs]
        return f"{min(values):.1f} / {statistics.median(values):.1f} / {max(values):.1f}"

    return f"{what:<24} min / median / max MiB: program {spread(program)}, bare {spread(bare)}"


def roles_line(what, figures):
    return f"    {what:<22}" + "".join(f" {role} {mib(figures[role]):6.1f}" for role in ROLES)


def median_roles(tables):
    return {role: statistics.median(t[role] for t in tables) for role in ROLES}


def timeline(kind):
    """(seconds, median over the runs of the tree's total) at each sample."""
    count = min(len(run.samples) for run in kind.runs)
    return [(kind.runs[0].samples[i][0], statistics.median(run.samples[i][1] for run in kind.runs))
            for i in range(count)]


def nearest(line, moment):
    return min(line, key=lambda point: abs(point[0] - moment))[1]


class Reading:
    """A kind's runs read one way."""

    def __init__(self, kind, what):
        self.runs = [run[what] for run in kind.runs]


def report(program, bare):
    median = statistics.median
    print(f"\nmedians over {len(program.runs)} runs          program      bare       ratio", flush=True)
    loaded_p = median(r["PSS"].loaded * 1000 for r in program.runs)
    loaded_b = median(r["PSS"].loaded * 1000 for r in bare.runs)
    print(ratio_line("start to loaded", loaded_p, loaded_b, TIME_TARGET, unit="ms"))
    notes = {
        "PSS": "(each shared page divided among the processes that map it, other programs' too)",
        "private": "(pages no other process maps; a library's page counts here when no other program maps it)",
        "pages once": "(each resident page of the tree counted once, sampled every second: what other programs "
        "map does not move it)",
    }
    for what, note in notes.items():
        print(f"\n== {what} {note}")
        report_memory(Reading(program, what), Reading(bare, what), max(loaded_p, loaded_b) / 1000)


def report_memory(program, bare, loaded):
    median = statistics.median
    settled_p = median(mib(r.settled()[0]) for r in program.runs)
    settled_b = median(mib(r.settled()[0]) for r in bare.runs)
    print(ratio_line(f"settled (last {DURATION - SETTLED_FROM:.0f} s)", settled_p, settled_b, SETTLED_TARGET))
    print(spread_line("  the runs' settled", program, bare))
    peak_p = median(mib(r.peak()[0]) for r in program.runs)
    peak_b = median(mib(r.peak()[0]) for r in bare.runs)
    print(ratio_line("peak after loaded", peak_p, peak_b, PEAK_TARGET))

    # Moment by moment, from the later of the two load moments on: the two timelines of medians.
    line_p, line_b = timeline(program), timeline(bare)
    ratios = [(at, value / nearest(line_b, at)) for at, value in line_p if at > loaded]
    worst_at, worst = max(ratios, key=lambda pair: pair[1])
    verdict = "within" if worst <= PEAK_TARGET else "OVER"
    print(f"{'worst moment after loaded':<24} {worst:5.3f}× at {worst_at:.2f} s  (target ≤ {PEAK_TARGET:.2f}×: {verdict})")
    seconds = range(0, int(DURATION) + 1, 2)
    print(f"tree by second (MiB, medians):".ljust(38) + "  ".join(f"{second:>5}s" for second in seconds))
    for name, line in (("program", line_p), ("bare", line_b)):
        print(f"  {name:<34}" + "  ".join(f"{mib(nearest(line, second)):6.1f}" for second in seconds))

    print(f"by process (MiB, medians; 'other': the sandbox's bwrap and D-Bus proxy)")
    for name, kind in (("program", program), ("bare", bare)):
        print(f"  {name}")
        print(roles_line("settled", median_roles([r.settled()[1] for r in kind.runs])))
        print(roles_line("at the peak", median_roles([r.peak()[1] for r in kind.runs])))
        for moment in (3.0, 6.0):
            print(roles_line(f"at {moment:.0f} s", median_roles([r.at(moment) for r in kind.runs])))


def report_mappings(program, bare):
    print("\nmappings that differ most, program against bare (the last run of each; RSS by process kind)")
    last_p, last_b = program.runs[-1]["PSS"], bare.runs[-1]["PSS"]
    for moment in MAPPING_MOMENTS:
        if moment not in last_p.mappings or moment not in last_b.mappings:
            continue
        print(f"at {moment:.0f} s")
        for role in ("ui", "web", "network"):
            smaps_diff.print_top(role, last_p.mappings[moment][role], last_b.mappings[moment][role])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--mappings", action="store_true")
    parser.add_argument("--bare-without-compositing", action="store_true")
    options = parser.parse_args()

    program = Kind("program", [options.program], {"MOLDURA_LOAD_LOG": "1"})
    bare_command = [options.bare, options.dist, "--sandbox"]
    if options.bare_without_compositing:
        bare_command.append("--no-compositing")
    bare = Kind("bare", bare_command, {})
    kinds = [program, bare]
    for kind in kinds:
        one_run(kind, False)  # warms the profile folder, the caches and the shader cache
    print(f"{'run':>4} {'kind':<8} {'loaded ms':>9} {'peak MiB':>9} {'settled':>8} {'once, set.':>10}  page", flush=True)
    for number in range(1, options.runs + 1):
        for kind in kinds if number % 2 else kinds[::-1]:
            run = one_run(kind, options.mappings)
            kind.runs.append(run)
            once = run["pages once"]
            run = run["PSS"]
            print(f"{number:>4} {kind.name:<8} {run.loaded * 1000:9.0f} {mib(run.peak()[0]):9.1f} "
                  f"{mib(run.settled()[0]):8.1f} {mib(once.settled()[0]):10.1f}  {run.address}", flush=True)
    report(program, bare)
    if options.mappings:
        report_mappings(program, bare)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Start-up benchmark: the program against a bare WebKitGTK window that loads the same page (bare_webview).

For each run: the time from starting the process to the moment its main frame stops loading the page, and the
resident memory of the process with every process under it (the engine's web-content and network processes) once
the page has been painted. The program is read from the outside, through the engine's remote inspector, whose
Page.frameStoppedLoading event arrives within a millisecond of the engine's own load-finished signal. The bare window
is read the same way, so that whatever the inspector costs is paid by both; a third row, the bare window without the
inspector, reading its own load-finished line, shows that cost. The runs alternate between the kinds, each with its
own profile folder that one unmeasured run has warmed up.

Run by startup.sh on a fresh virtual display; prints a line per run, then medians and the two ratios.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import control_window  # noqa: E402
import harness  # noqa: E402
import inspector  # noqa: E402
import windows  # noqa: E402

TIME_TARGET = 1.15
MEMORY_TARGET = 1.10

BACKGROUND = "getComputedStyle(document.documentElement).backgroundColor"


class Kind:
    def __init__(self, name, command, inspected):
        self.name = name
        self.command = command
        self.inspected = inspected
        self.home = tempfile.mkdtemp(prefix=f"sorvi-bench-{name}.")
        self.times = []
        self.memory = []
        self.shares = []


def environment_for(kind, port):
    env = dict(os.environ)
    if kind.inspected:
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env[name] = harness.DEAD_PROXY
    env["no_proxy"] = env["NO_PROXY"] = harness.DIRECT
    folders = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache", "XDG_CONFIG_HOME": "config"}
    for name, sub in folders.items():
        env[name] = os.path.join(kind.home, sub)
        os.makedirs(env[name], exist_ok=True)
    return env


def memory_of(root):
    """Resident and proportional set sizes in KiB, summed over the process and its descendants."""
    resident = proportional = 0
    for pid in harness.process_tree(root):
        try:
            with open(f"/proc/{pid}/status") as status:
                resident += next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                proportional += next(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue  # gone, or a kernel thread without memory
    return resident, proportional


def one_run(kind):
    """(seconds to load finished, RSS KiB, PSS KiB, seconds by the program's own line or None, page address)."""
    port = inspector.free_loopback_port()
    env = environment_for(kind, port)
    started = time.monotonic()
    process = subprocess.Popen(kind.command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        background, address, loaded = None, None, None
        if kind.inspected:
            targets = inspector.wait_for_targets(port, started + 30, process)
            page = inspector.PageInspector(port, targets[0][2])
            loaded, address = page.wait_for_load()
            background = page.evaluate(BACKGROUND)
            page.close()
        window = harness.find_window(process, "Sorvi")
        control_window.wait_for_painted_page(window, background)
        resident, proportional = memory_of(process.pid)
        windows.request_close(window)
        code = process.wait(timeout=15)
        if code != 0:
            print(f"  note: {kind.name} ended with status {code}", flush=True)
        own = None
        for line in process.stdout.read().splitlines():
            if line.startswith("load-finished "):
                own = int(line.split()[1]) / 1e6 - started
                break
        seconds = loaded - started if loaded is not None else own
        if seconds is None:
            raise RuntimeError(f"{kind.name}: no load-finished moment")
        return seconds, resident, proportional, own, address or "(not read)"
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def ratio_line(what, program, bare, target):
    ratio = program / bare
    verdict = "within" if ratio <= target else "OVER"
    return f"{what:<8} {program:10.1f} {bare:10.1f}   {ratio:5.3f}×  (target ≤ {target:.2f}×: {verdict})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=10)
    options = parser.parse_args()

    kinds = [
        Kind("program", [options.program], inspected=True),
        Kind("bare", [options.bare, options.dist], inspected=True),
        Kind("bare-raw", [options.bare, options.dist], inspected=False),
        Kind("bare-sandboxed", [options.bare, options.dist, "--sandbox"], inspected=True),
    ]
    for kind in kinds:
        one_run(kind)  # warms the profile folder, the caches and the shader cache
    print(f"{'run':>4} {'kind':<14} {'load ms':>8} {'RSS MiB':>8} {'PSS MiB':>8}  {'page'}", flush=True)
    for run in range(1, options.runs + 1):
        for kind in kinds if run % 2 else kinds[::-1]:
            seconds, resident, proportional, reported, address = one_run(kind)
            kind.times.append(seconds * 1000)
            kind.memory.append(resident / 1024)
            kind.shares.append(proportional / 1024)
            extra = f"  (its own line: {reported * 1000:.0f} ms)" if reported is not None and kind.inspected else ""
            figures = f"{seconds * 1000:8.0f} {resident / 1024:8.1f} {proportional / 1024:8.1f}"
            print(f"{run:>4} {kind.name:<14} {figures}  {address}{extra}", flush=True)

    program, bare, raw, sandboxed = kinds
    median = statistics.median
    print(f"\nmedians over {options.runs} runs   program       bare   ratio", flush=True)
    print(ratio_line("load ms", median(program.times), median(bare.times), TIME_TARGET))
    print(ratio_line("RSS MiB", median(program.memory), median(bare.memory), MEMORY_TARGET))
    print(f"PSS MiB  {median(program.shares):10.1f} {median(bare.shares):10.1f}   "
          f"{median(program.shares) / median(bare.shares):5.3f}×  (for reference)")
    print(f"bare window without the inspector: load {median(raw.times):.1f} ms, RSS {median(raw.memory):.1f} MiB, "
          f"PSS {median(raw.shares):.1f} MiB (what reading through the inspector adds)")
    print(f"\nagainst a bare window whose web process is sandboxed like the program's:", flush=True)
    print(ratio_line("load ms", median(program.times), median(sandboxed.times), TIME_TARGET))
    print(ratio_line("RSS MiB", median(program.memory), median(sandboxed.memory), MEMORY_TARGET))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The page bridge of the real program against its floor, a bare WebKitGTK page whose script-message handler
replies at once (bare_webview --bridge-floor), in alternated rounds of the same run. Each round starts the kind
afresh and makes, from its page:
  sequential  2,000 small calls (app_info) one after another, after a warm-up not counted;
  concurrent  10,000 calls fired at once, each naming itself (an unknown command "load-<n>", answered
              "command load-<n> not found"), each checked to have had exactly its own answer.
Besides the page's times it reads the CPU time that the user-interface process, and the rest of its tree, spent on
the concurrent calls.
Prints every round, then each figure's min, median and max by kind and the ratio of the medians.
"""

import argparse
import os
import statistics
import sys

from control_page import harness, settled_control_page, settled_floor_page

TARGET_RATIO = 1.2

SEQUENTIAL = """(async () => {
  const channel = window.webkit.messageHandlers.moldura;
  const message = JSON.stringify({ cmd: "app_info", payload: {} });
  const call = async () => {
    const reply = JSON.parse(await channel.postMessage(message));
    if (!reply || reply.ok !== true) throw new Error("app_info was not answered: " + JSON.stringify(reply));
  };
  for (let i = 0; i < %(warm_up)d; i++) await call();
  const started = performance.now();
  for (let i = 0; i < %(calls)d; i++) await call();
  return { ms: performance.now() - started };
})()"""

CONCURRENT = """(async () => {
  const channel = window.webkit.messageHandlers.moldura;
  const call = (n) => Promise.resolve(channel.postMessage(JSON.stringify({ cmd: `load-${n}`, payload: {} })))
    .then((text) => JSON.parse(text).error === `command load-${n} not found` ? 1 : 0, () => 0);
  const started = performance.now();
  const answers = await Promise.all(Array.from({ length: %(calls)d }, (_, n) => call(n)));
  return { ms: performance.now() - started, right: answers.reduce((a, b) => a + b, 0) };
})()"""


def cpu_seconds(pid):
    """User and system time of the process so far; 0 for one that has gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_of_the_rest(root):
    """The CPU time so far of every process under the user-interface process (web, network, sandbox)."""
    return sum(cpu_seconds(pid) for pid in harness.process_tree(root) if pid != root)


def measure(opened, options):
    process, page = opened
    sequential = page.evaluate_promise(
        SEQUENTIAL % {"calls": options.sequential, "warm_up": options.warm_up}, timeout=harness.time_left(120))
    before, before_rest = cpu_seconds(process.pid), cpu_of_the_rest(process.pid)
    concurrent = page.evaluate_promise(CONCURRENT % {"calls": options.concurrent}, timeout=harness.time_left(300))
    spent, spent_rest = cpu_seconds(process.pid) - before, cpu_of_the_rest(process.pid) - before_rest
    if concurrent["right"] != options.concurrent:
        raise harness.Failure(
            f"{concurrent['right']} of {options.concurrent} concurrent calls had exactly their own answer")
    return {"sequential": sequential["ms"] / options.sequential, "concurrent": concurrent["ms"], "cpu": spent,
            "cpu of the rest": spent_rest}


FIGURES = (
    ("sequential", "{n_seq} sequential small calls, ms a call", "{:.3f}"),
    ("concurrent", "{n_con} concurrent calls, ms", "{:.0f}"),
    ("cpu", "CPU of the user-interface process on them, s", "{:.2f}"),
    ("cpu of the rest", "CPU of the web and other processes on them, s", "{:.2f}"),
)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sequential", type=int, default=2000)
    parser.add_argument("--concurrent", type=int, default=10000)
    parser.add_argument("--warm-up", type=int, default=50)
    options = parser.parse_args()

    harness.start_run(options.rounds * 2 * 240)
    kinds = {
        "program": lambda: settled_control_page(options.program, "bridge-floor-program.log"),
        "floor": lambda: settled_floor_page(options.bare, options.dist, "bridge-floor-bare.log"),
    }
    results = {kind: [] for kind in kinds}
    print(f"page bridge against its floor, {options.rounds} alternated rounds", flush=True)
    for round_number in range(options.rounds):
        # Alternated, and each kind first in every other round, so that neither always meets a warmer machine.
        order = list(kinds) if round_number % 2 == 0 else list(reversed(kinds))
        for kind in order:
            with kinds[kind]() as opened:
                figures = measure(opened, options)
            results[kind].append(figures)
            print(f"  round {round_number + 1} {kind:<8} {figures['sequential']:.3f} ms a sequential call, "
                  f"{figures['concurrent']:.0f} ms for the concurrent calls, {figures['cpu']:.2f} s CPU there, "
                  f"{figures['cpu of the rest']:.2f} s in the other processes", flush=True)

    names = {"n_seq": f"{options.sequential:,}", "n_con": f"{options.concurrent:,}"}
    print("\nfigure                                            kind      min    median       max")
    for key, label, form in FIGURES:
        medians = {}
        for kind in kinds:
            values = [r[key] for r in results[kind]]
            medians[kind] = statistics.median(values)
            print(f"{label.format(**names):<48}  {kind:<7} {form.format(min(values)):>6} "
                  f"{form.format(medians[kind]):>9} {form.format(max(values)):>9}")
        ratio = medians["program"] / medians["floor"]
        line = f"{'':<48}  ratio of the medians, program / floor: {ratio:.2f}×"
        if not key.startswith("cpu"):
            verdict = "meets" if ratio <= TARGET_RATIO else "misses"
            line += f" (target ≤ {TARGET_RATIO:g}×: {verdict} it)"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())

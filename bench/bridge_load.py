"""The page bridge under load, in the control page of the real program (not a test: it prints figures). Three runs
of 10,000 calls each: one call at a time (the peer the others are compared with), all 10,000 fired at once, and
100 bursts of 100 calls fired in parallel. Each call names itself (an unknown command "load-<n>", answered
"command load-<n> not found"), so the page checks that every call got exactly its own answer, once. The
program's resident memory is read from /proc before, at its peak during the runs (sampled every 20 ms) and
30 s after.
"""

import argparse
import sys
import threading
import time

from control_page import harness, settled_control_page

RUN = """(async () => {
  const channel = window.webkit.messageHandlers.moldura;
  const call = (n) => Promise.resolve(channel.postMessage(JSON.stringify({ cmd: `load-${n}`, payload: {} })))
    .then((text) => JSON.parse(text).error === `command load-${n} not found` ? 1 : 0, () => 0);
  const calls = %(calls)d;
  const started = performance.now();
  let right = 0;
  if (%(mode)s === "sequential") {
    for (let n = 0; n < calls; n++) right += await call(n);
  } else if (%(mode)s === "at once") {
    right = (await Promise.all(Array.from({ length: calls }, (_, n) => call(n)))).reduce((a, b) => a + b, 0);
  } else {
    const size = %(burst)d;
    const bursts = Array.from({ length: calls / size }, (_, b) =>
      Promise.all(Array.from({ length: size }, (_, i) => call(b * size + i))));
    right = (await Promise.all(bursts)).flat().reduce((a, b) => a + b, 0);
  }
  return { ms: performance.now() - started, right };
})()"""


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class PeakSampler:
    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, resident_mib(pid), True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            self.peak = max(self.peak, resident_mib(self.pid))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--burst", type=int, default=100)
    parser.add_argument("--settle", type=float, default=30.0)
    options = parser.parse_args()
    if options.calls % options.burst:
        parser.error("--calls must be a multiple of --burst")

    harness.start_run(600)
    results = {}
    with settled_control_page(options.program, "bridge-load.log") as (process, page):
        before = resident_mib(process.pid)
        sampler = PeakSampler(process.pid)
        for mode in ("sequential", "at once", "bursts"):
            script = RUN % {"calls": options.calls, "mode": repr(mode), "burst": options.burst}
            results[mode] = page.evaluate_promise(script, timeout=harness.time_left(300))
        peak = sampler.stop()
        time.sleep(options.settle)
        after = resident_mib(process.pid)
        alive = process.poll() is None

    print(f"page bridge under load, control page, {options.calls} calls a run")
    sequential = results["sequential"]["ms"]
    labels = {"sequential": "one at a time (the peer)", "at once": f"all {options.calls} at once",
              "bursts": f"{options.calls // options.burst} parallel bursts of {options.burst}"}
    for mode, result in results.items():
        print(f"  {labels[mode]}: {result['ms']:.0f} ms, {result['ms'] / options.calls * 1000:.0f} µs a call, "
              f"{result['right']} of {options.calls} answered exactly once with their own answer, "
              f"{sequential / result['ms']:.2f}× the peer's throughput")
    print(f"  the program's resident memory: {before:.0f} MiB before, {peak:.0f} MiB at the peak, "
          f"{after:.0f} MiB {options.settle:.0f} s after; the program {'still runs' if alive else 'had ENDED'}")
    return 0 if alive and all(r["right"] == options.calls for r in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())

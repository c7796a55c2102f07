"""The page bridge's round trip, measured inside the control page of the real program: sequential app_info calls,
each from the page's postMessage to the parsed answer (the reply is JSON text, which the page's invoke() parses
too), timed with performance.now().

The page's clock is coarse (WebKit rounds performance.now() to a step that the page measures first, 1 ms here),
so a single call's time is only ever a whole number of steps. Besides those per-call figures the run prints
figures that do not suffer from it: the whole run's time divided by the calls, and the time of each group of
consecutive calls divided by the group's size.
"""

import argparse
import math
import statistics
import sys

from control_page import harness, settled_control_page

TARGET_MS = 1.0

CLOCK_STEP = """(() => {
  const steps = [];
  let last = performance.now();
  const until = last + 50;
  while (steps.length < 20 && performance.now() < until) {
    const now = performance.now();
    if (now !== last) { steps.push(now - last); last = now; }
  }
  return steps.length ? Math.min(...steps) : null;
})()"""

ROUND_TRIPS = """(async () => {
  const channel = window.webkit.messageHandlers.moldura;
  const message = JSON.stringify({ cmd: "app_info", payload: {} });
  const call = async () => {
    const reply = JSON.parse(await channel.postMessage(message));
    if (!reply || reply.ok !== true) throw new Error("app_info was not answered: " + JSON.stringify(reply));
  };
  for (let i = 0; i < %(warm_up)d; i++) await call();
  const each = [];
  const groups = [];
  const started = performance.now();
  let group = started;
  for (let i = 1; i <= %(calls)d; i++) {
    const before = performance.now();
    await call();
    const after = performance.now();
    each.push(after - before);
    if (i %% %(group)d === 0) { groups.push((after - group) / %(group)d); group = after; }
  }
  return { each, groups, total: performance.now() - started };
})()"""


def percentile(values, fraction):
    """The nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(1, math.ceil(len(ordered) * fraction)) - 1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--warm-up", type=int, default=50)
    parser.add_argument("--group", type=int, default=10)
    options = parser.parse_args()
    if options.calls % options.group:
        parser.error("--calls must be a multiple of --group")

    harness.start_run(120)
    with settled_control_page(options.program, "bridge-roundtrip.log") as (_, page):
        step = page.evaluate(CLOCK_STEP)
        script = ROUND_TRIPS % {"calls": options.calls, "warm_up": options.warm_up, "group": options.group}
        result = page.evaluate_promise(script, timeout=harness.time_left(100))

    each, groups = result["each"], result["groups"]
    median = statistics.median(each)
    print(f"bridge round trip, app_info from the control page: {len(each)} sequential calls "
          f"after {options.warm_up} not counted")
    print(f"  the page's clock step: {step:.3f} ms" if step else "  the page's clock step: not measured")
    print(f"  per call (performance.now() around each, so whole clock steps): median {median:.3f} ms, "
          f"90th percentile {percentile(each, 0.9):.3f} ms, mean {statistics.fmean(each):.3f} ms")
    print(f"  whole run: {result['total']:.1f} ms, {result['total'] / len(each):.3f} ms a call")
    print(f"  groups of {options.group} calls, per call: median {statistics.median(groups):.3f} ms, "
          f"90th percentile {percentile(groups, 0.9):.3f} ms, mean {statistics.fmean(groups):.3f} ms")
    # A single call's time is a whole number of clock steps, so its median says little below one step; the
    # groups' median does not have that limit.
    typical = statistics.median(groups)
    verdict = "meets" if typical < TARGET_MS else "misses"
    print(f"  target: under {TARGET_MS:g} ms a round trip: {verdict} it ({typical:.3f} ms, the groups' median)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

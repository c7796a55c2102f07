"""The page bridge against pages that try to crash, stall or flood the program, end to end: starts
sorvi_e2e_workspace (the real program with a window `workspace` on a page of a loopback HTTPS server, see
bridge.py) in the session run.sh gives it, and posts straight to the page's message handler from the
workspace page and from the control page: messages nested too deep, too large, cut by a NUL, with a lone surrogate
or a byte-order mark, values that are no text, hundreds of medium replies, a second receive call, a thousand
listeners and a flood of events. After each window's run the control page's app_info answers exactly as always
and the program lives; the flood leaves the program's memory within a bound.
"""

import json
import threading
import time

import bridge
import harness
from harness import Failure, Seen, wait_for

APP_INFO_ANSWER = '{"version":"0.3.1","environment":"Sorvi","updater_ready":true,"acceptance_test":false}'
APP_INFO_MESSAGE = json.dumps({"cmd": "app_info", "payload": {}})
TOO_DEEP = "invalid page message: nested deeper than 128 levels"
TOO_LARGE = "invalid page message: larger than 1 MiB"
NOT_TEXT = "invalid page message: not valid text"
BYTE_ORDER_MARK = "invalid page message: it begins with a byte-order mark"
RECEIVE_WAITING = "invalid page message: this page already has a receive call waiting"
TOO_MANY_LISTENERS = "listen refused: this page already has 1000 listeners"
RECEIVE_REFUSED = "Command plugin:event|listen not allowed by ACL"
LISTENERS_PER_PAGE = 1000
# The flood below offers the program some 1 GB of deliveries; a page's outbox keeps at most 8 MiB of them. The
# program's resident memory may grow by this much at most over the flood (what it measures is printed).
FLOOD_GROWTH_BOUND_MIB = 96

# Every expression defines `post`: the message handler's promise turned into what the page got, never a throw.
POST = """const post = (message) => new Promise((resolve) => resolve(
    window.webkit.messageHandlers.moldura.postMessage(message))).then(
  (reply) => ({ settled: "fulfilled", reply }),
  (failure) => ({ settled: "rejected", error: String(failure?.message ?? failure) }));
const refusal = (outcome) => {
  if (outcome.settled !== "fulfilled" || typeof outcome.reply !== "string") return outcome;
  const reply = JSON.parse(outcome.reply);
  return reply.ok === false ? reply.error : reply;
};
"""

# What each message is refused with, in both windows.
REFUSED_MESSAGES = [
    ("nested 66,000 levels deep", """'{"a":' + '['.repeat(66000) + ']'.repeat(66000) + ',"b":0}'""", TOO_DEEP),
    ("app_info, a NUL and 16 MiB", "%s + '\\0' + 'x'.repeat(16 << 20)" % json.dumps(APP_INFO_MESSAGE), TOO_LARGE),
    ("a lone surrogate", """'{"cmd":"app_info","payload":{"x":"\\uD800"}}'""", NOT_TEXT),
    ("a byte-order mark first", "'\\uFEFF' + %s" % json.dumps(APP_INFO_MESSAGE), BYTE_ORDER_MARK),
    ("an object holding a BigInt", """({ cmd: "app_info", payload: { a: 1n } })""", NOT_TEXT),
    # Well-formed text past the basic plane and past ASCII is read whole, and answered as any unknown command.
    ("a command named past the basic plane", """JSON.stringify({ cmd: "a\\u00e7\\u00e3o \\uD83D\\uDE00", payload: {} })""",
     "command a\u00e7\u00e3o \U0001F600 not found"),
]

REFUSAL = "(async () => { %s return refusal(await post(%%s)); })()" % POST

# Calls of unknown commands with long names: each answered once, all with the same error.
MEDIUM_REPLIES = """(async () => { %s
  const name = "a".repeat(%%(length)d);
  const outcomes = await Promise.all(Array.from({ length: %%(count)d },
    () => post(JSON.stringify({ cmd: name, payload: {} })).then(refusal)));
  const errors = new Set(outcomes.map((o) => typeof o === "string" ? o.replace(name, "<name>") : JSON.stringify(o)));
  return { answered: outcomes.length, errors: [...errors] };
})()""" % POST

LISTEN = """(async () => { %s
  const ids = [];
  let refused = null;
  for (let handler = 1; handler <= %%(tries)d && refused === null; handler++) {
    const reply = JSON.parse((await post(JSON.stringify({ cmd: "plugin:event|listen",
      payload: { event: %%(event)s, target: { kind: "Any" }, handler: 4000000000 + handler } }))).reply);
    if (reply.ok) ids.push(reply.value); else refused = reply.error;
  }
  window.__floodListeners = ids;
  return { listeners: ids.length, refused };
})()""" % POST

# With busy set, the page keeps its thread busy for a while after posting, as a page that wants the program to
# hold its events would: no receive reply is taken meanwhile, so every delivery waits in the program.
EMIT = """(async () => { %s
  const payload = "e".repeat(%%(bytes)d);
  const message = JSON.stringify({ cmd: "plugin:event|emit", payload: { event: %%(event)s, payload } });
  const sent = Array.from({ length: %%(emits)d }, () => post(message).then(refusal));
  for (const until = performance.now() + %%(busy_ms)d; performance.now() < until;);
  const outcomes = await Promise.all(sent);
  return outcomes.filter((o) => o?.ok === true).length;
})()""" % POST

UNLISTEN = """(async () => { %s
  const ids = window.__floodListeners;
  let answered = 0;
  for (let start = 0; start < %%(calls)d; start += 10000) {
    const batch = Array.from({ length: Math.min(10000, %%(calls)d - start) }, (_, i) => {
      const at = start + i;
      const eventId = at < ids.length ? ids[at] : 1e12 + at;
      return post(JSON.stringify({ cmd: "plugin:event|unlisten", payload: { event: "flood", eventId } }))
        .then(refusal);
    });
    answered += (await Promise.all(batch)).filter((o) => o?.ok === true).length;
  }
  return answered;
})()""" % POST


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise Failure(f"no VmRSS for process {pid}")


class PeakSampler:
    """The highest resident memory of the process, read every 20 ms until stopped."""

    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, resident_mib(pid), True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            try:
                self.peak = max(self.peak, resident_mib(self.pid))
            except OSError:
                return
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def check_refusals(checks, page, where):
    for name, expression, sentence in REFUSED_MESSAGES:
        outcome = page.evaluate_promise(REFUSAL % expression, timeout=harness.time_left(20))
        checks.expect(outcome == sentence, f"{name} from {where} is refused: {sentence!r}", outcome)


def check_medium_replies(checks, page, where, expected_errors):
    for count, length in ((300, 16384), (30, 65536)):
        outcome = page.evaluate_promise(
            MEDIUM_REPLIES % {"count": count, "length": length}, timeout=harness.time_left(30))
        checks.expect(
            outcome == {"answered": count, "errors": expected_errors},
            f"{count} calls named by {length} characters from {where} are each answered once",
            outcome,
        )


def check_control_answers(checks, control, process, after):
    answer = harness.bridge_call(control, "app_info")
    checks.expect(answer.get("ok") is True and answer.get("value") == APP_INFO_ANSWER,
                  f"after {after}, app_info from the control page answers exactly as always", answer)
    checks.expect(process.poll() is None, f"after {after}, the program is still running")


def check_receive_loop(checks, control, process):
    """A second receive call is refused, and the page's own loop keeps its place: its listener still hears."""
    outcome = control.evaluate_promise(REFUSAL % json.dumps(json.dumps({"cmd": "moldura:receive", "payload": {}})),
                                       timeout=harness.time_left(10))
    checks.expect(outcome == RECEIVE_WAITING, "a second receive call from the control page is refused", outcome)
    sentence = "Frase de teste do laço de recepção."
    emitted = control.evaluate_promise(EMIT.replace('"e".repeat(%(bytes)d)', json.dumps(sentence)) % {
        "event": json.dumps("workspace-access"), "emits": 1, "busy_ms": 0}, timeout=harness.time_left(10))
    checks.expect(emitted == 1, "the control page emits workspace-access to itself", emitted)

    def shown():
        text = control.evaluate("document.getElementById('error')?.textContent ?? null")
        return True if text == sentence else Seen(text)

    harness.expect_eventually(
        checks,
        "the control page's own listener still hears: the page shows the event's sentence",
        lambda: wait_for("the control page to show the event's sentence", shown, 10, process),
    )


def check_reload(checks, control, process):
    """The page's next document gets a receive loop of its own: the one the previous document left waiting does
    not keep it out."""
    control.evaluate("window.__before_reload = true, location.reload(), true")

    def reloaded():
        state = control.evaluate("({ fresh: window.__before_reload === undefined, ready: document.readyState,"
                                 " version: document.getElementById('version')?.textContent ?? null })")
        return True if state["fresh"] and state["ready"] == "complete" and state["version"] else Seen(state)

    wait_for("the control page to load again", reloaded, 20, process)
    sentence = "Frase de teste depois de recarregar a página."
    emitted = control.evaluate_promise(EMIT.replace('"e".repeat(%(bytes)d)', json.dumps(sentence)) % {
        "event": json.dumps("workspace-access"), "emits": 1, "busy_ms": 0}, timeout=harness.time_left(10))
    checks.expect(emitted == 1, "the reloaded control page emits workspace-access to itself", emitted)

    def shown():
        text = control.evaluate("document.getElementById('error')?.textContent ?? null")
        return True if text == sentence else Seen(text)

    harness.expect_eventually(
        checks,
        "the reloaded control page's listener hears through its own receive loop",
        lambda: wait_for("the reloaded control page to show the event's sentence", shown, 10, process),
    )


def check_flood(checks, control, process):
    """A thousand listeners, a flood of events nobody takes in time, and 100,010 unlisten calls."""
    before = resident_mib(process.pid)
    listened = control.evaluate_promise(LISTEN % {"tries": LISTENERS_PER_PAGE + 1, "event": json.dumps("flood")},
                                        timeout=harness.time_left(30))
    # The page's own workspace-access listener is one of its thousand.
    checks.expect(listened == {"listeners": LISTENERS_PER_PAGE - 1, "refused": TOO_MANY_LISTENERS},
                  "a page gets 1000 listeners and no more", listened)
    emitted = control.evaluate_promise(EMIT % {"bytes": 1024, "event": json.dumps("flood"), "emits": 1, "busy_ms": 0},
                                       timeout=harness.time_left(10))
    checks.expect(emitted == 1, "one emit of 1 KiB to every listener is answered", emitted)
    sampler = PeakSampler(process.pid)
    emitted = control.evaluate_promise(
        EMIT % {"bytes": 10240, "event": json.dumps("flood"), "emits": 100, "busy_ms": 2000},
        timeout=harness.time_left(60))
    peak = sampler.stop()
    checks.expect(emitted == 100, "100 emits of 10 KiB to 999 listeners, taken by nobody, are each answered", emitted)
    growth = peak - before
    print(f"the program's resident memory: {before:.0f} MiB before the flood, {peak:.0f} MiB at its peak during it "
          f"(+{growth:.0f} MiB; bound +{FLOOD_GROWTH_BOUND_MIB} MiB)", flush=True)
    checks.expect(growth < FLOOD_GROWTH_BOUND_MIB,
                  f"the flood leaves the program's memory within +{FLOOD_GROWTH_BOUND_MIB} MiB", f"+{growth:.0f} MiB")
    unlistened = control.evaluate_promise(UNLISTEN % {"calls": 100010}, timeout=harness.time_left(120))
    checks.expect(unlistened == 100010, "100,010 unlisten calls are each answered", unlistened)


def steps(options, checks, held):
    bridge.with_server(options, checks, held, against_server)


def against_server(options, checks, held, url, authority, server_certificate):
    bridge.check_server(checks, url, authority)
    port, process, control_window, workspace_window = harness.start_workspace_program(
        options, held, url, server_certificate)

    control, _ = harness.open_page(port, process, bridge.CONTROL_ADDRESS)
    workspace, _ = harness.open_page(port, process, url)
    try:
        wait_for("the control page to show its version",
                 lambda: control.evaluate("document.getElementById('version')?.textContent || null"), 20, process)
        bridge.wait_for_address(workspace, url, process, marker="workspace")

        where = "the workspace's HTTPS page"
        check_refusals(checks, workspace, where)
        check_medium_replies(checks, workspace, where, ["command <name> not found"])
        outcome = workspace.evaluate_promise(
            REFUSAL % json.dumps(json.dumps({"cmd": "moldura:receive", "payload": {}})),
            timeout=harness.time_left(10))
        checks.expect(outcome == RECEIVE_REFUSED, f"a receive call from {where} is refused", outcome)
        check_control_answers(checks, control, process, f"the calls from {where}")

        where = "the control page"
        check_refusals(checks, control, where)
        check_medium_replies(checks, control, where, ["command <name> not found"])
        check_control_answers(checks, control, process, f"the calls from {where}")
        check_receive_loop(checks, control, process)
        check_flood(checks, control, process)
        check_control_answers(checks, control, process, "the flood")
        check_reload(checks, control, process)
    finally:
        workspace.close()
        control.close()
    harness.close_and_wait(checks, process, [workspace_window, control_window])


if __name__ == "__main__":
    harness.main("bridge-limits", 240, steps)

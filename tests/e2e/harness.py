"""What every end-to-end run shares: the checks and their report, waits with deadlines, the program's process and
environment, its windows on the X server, and calls through its page bridge.

Each run's script hands its own steps to main(), the one entry: run.sh starts the script inside the session it
gives it (a fresh Xvfb, a private D-Bus session and keyring, a throw-away home) with the flags every run reads
alike, and main() reads them and reports. Every wait polls for a state with a deadline; a state that never comes
fails with what was last seen.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

import deadlines
import inspector
import windows

# Addresses the program would reach outside this machine go to a closed loopback port instead; loopback itself is
# reached directly (the inspector's own server connects to its engine side over it, and so do the runs' servers).
DEAD_PROXY = "http://127.0.0.1:9"
DIRECT = "localhost,127.0.0.1,::1"


class Failure(Exception):
    pass


def ending(code):
    return f"killed by signal {-code}" if code < 0 else f"exit code {code}"


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, holds, description, *seen):
        if holds:
            self.passed += 1
            print(f"ok - {description}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL - {description}" + (f" (seen: {seen[0]!r})" if seen else ""), flush=True)


class Seen:
    """What a probe saw when its state had not come yet."""

    def __init__(self, what):
        self.what = what


# Every wait also ends when the run does: a run sets its end so that a run that goes wrong at each step still ends
# in its time. Timeouts are in unscaled seconds (deadlines.py scales them).
start_run = deadlines.start_run
time_left = deadlines.time_left
seconds_left = deadlines.seconds_left
deadline = deadlines.deadline
scaled = deadlines.scaled


def wait_for(description, probe, timeout, process=None):
    """Polls probe() until it returns something other than None or Seen; fails with the last thing it saw."""
    deadline = deadlines.deadline(timeout)
    last = None
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise Failure(f"the program ended ({ending(process.returncode)}) while waiting for {description}")
        result = probe()
        if result is not None and not isinstance(result, Seen):
            return result
        last = result
        time.sleep(0.05)
    if deadlines.run_over():
        raise Failure(f"the run's time was up waiting for {description}")
    seen = f"; last seen: {last.what!r}" if last else ""
    raise Failure(f"timed out after {deadlines.scaled(timeout):g} s waiting for {description}{seen}")


def expect_eventually(checks, description, wait):
    """A check that waits for its state (wait() is a wait_for call): a state that never comes fails the check with
    the reason, and the run goes on."""
    try:
        wait()
        checks.expect(True, description)
    except Failure as failure:
        checks.expect(False, description, str(failure))


# ---- the desktop around the program ----


# The one fake system browser of the runs.
FAKE_BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_browser.sh")


def _exec_argument(text):
    """One argument of a desktop entry's Exec key, quoted as desktop files quote one (its backslashes escaped
    again for the key file, a percent sign doubled)."""
    quoted = '"' + re.sub(r'([\\"`$])', r"\\\1", text) + '"'
    return quoted.replace("\\", "\\\\").replace("%", "%%")


def install_browser(log, decision=None, authority=None):
    """Makes fake_browser.sh the desktop's default handler of http and https addresses in the throw-away home's
    XDG folders, where the program finds its system browser like any other. It writes each address it is handed
    to the log; given a decision ("allow" or "refuse"), it also answers the service's authorization page with it,
    trusting the authority (a PEM file) alone. Returns the log, made empty."""
    open(log, "w").close()
    command = [FAKE_BROWSER, "--log", log]
    if decision is not None:
        command += ["--decision", decision, "--authority", authority]
    applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "sorvi-e2e-browser.desktop"), "w") as entry:
        entry.write(
            "[Desktop Entry]\nType=Application\nName=Sorvi e2e browser\nNoDisplay=true\n"
            f"Exec={' '.join(map(_exec_argument, command))} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        )
    os.makedirs(os.environ["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as associations:
        associations.write(
            "[Default Applications]\n"
            "x-scheme-handler/https=sorvi-e2e-browser.desktop\nx-scheme-handler/http=sorvi-e2e-browser.desktop\n"
        )
    return log


def browser_addresses(log):
    """The addresses the browser has been handed, in order."""
    with open(log) as lines:
        return [line[len("opened "):] for line in lines.read().splitlines() if line.startswith("opened ")]


# ---- the program's process ----


def program_environment(inspector_port=None, direct_hosts=()):
    """The program's environment: every proxy variable dead but for loopback and the hosts given, which are
    reached directly; the remote inspector on the port given, else off (as in measured runs)."""
    environment = dict(os.environ)
    environment.pop("WEBKIT_INSPECTOR_SERVER", None)
    if inspector_port is None:
        environment.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)
    else:
        environment["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{inspector_port}"
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        environment[name] = DEAD_PROXY
    for name in ("no_proxy", "NO_PROXY"):
        environment[name] = ",".join([DIRECT, *direct_hosts])
    return environment


def start_program(command, log_path, inspector_port, direct_hosts=(), variables=None):
    """Starts the program in program_environment with the variables added, its output written on in the log
    after an earlier start's (main() makes the run's log empty first)."""
    environment = program_environment(inspector_port, direct_hosts)
    environment.update(variables or {})
    with open(log_path, "a") as log:
        return subprocess.Popen(command, env=environment, stdout=log, stderr=subprocess.STDOUT)


def process_tree(root):
    """The pid and every descendant's, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, queue = [], [root]
    while queue:
        pid = queue.pop()
        tree.append(pid)
        queue.extend(children.get(pid, []))
    return tree


def start_time(pid):
    """When a running process started, to tell it from a later one with the same pid; None once it has ended
    (a zombie waiting for its new parent to reap it has ended too)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] in ("Z", "X") else fields[19]


# ---- windows ----


def mapped_top_levels():
    # A window gone between the listing and the look is not viewable either.
    return [window for window in windows.root_children() if windows.viewable(window)]


def find_window(process, title):
    def probe():
        titled = [w for w in mapped_top_levels() if windows.title(w) == title]
        return titled[0] if titled else None

    return wait_for(f"a window titled {title!r}", probe, 20, process)


def start_workspace_program(options, held, url, server_certificate):
    """Starts the test program with its second window, `workspace`, on url, trusting the server's certificate;
    gives its inspector's port, the process and its two windows once both are mapped."""
    port = inspector.free_loopback_port()
    command = [options.program, "--workspace-url", url, "--trust-certificate", server_certificate]
    process = start_program(command, options.log_path, port)
    held.append(process)
    return port, process, find_window(process, "Sorvi"), find_window(process, "workspace")


def end_and_wait(checks, process, end, description, timeout=15):
    """Ends the program by end() and expects it to exit with 0 within the timeout, and its engine's processes
    with it."""
    helpers = {(pid, start_time(pid)) for pid in process_tree(process.pid) if pid != process.pid}
    end()
    try:
        code = process.wait(timeout=max(1, seconds_left(timeout)))
    except subprocess.TimeoutExpired:
        raise Failure(f"the program did not exit within {deadlines.scaled(timeout):g} s: {description}")
    checks.expect(code == 0, description, ending(code))

    def probe():
        left = sorted(pid for pid, started in helpers if started is not None and start_time(pid) == started)
        return True if not left else Seen(left)

    expect_eventually(
        checks,
        "the engine's processes end with the program",
        lambda: wait_for("the engine's processes to end after the program", probe, 10),
    )


def close_and_wait(checks, process, to_close):
    """Closes the windows the way a user does, one after the other, and expects the program to end with 0 and
    its engine's processes with it."""

    def close():
        for window in to_close:
            windows.request_close(window)

    end_and_wait(checks, process, close, "closing the program's windows ends it with exit code 0")


# ---- pictures ----

# The folder where runs save a picture of each step they reach (the tour in docs/tour/ is made from them); unset,
# as in CTest, no picture is taken.
SCREENSHOTS = "SORVI_E2E_SCREENSHOTS"


def screenshots_on():
    return bool(os.environ.get(SCREENSHOTS))


def picture(window):
    """The window's pixels, raised above the others, while pictures are taken, else None."""
    if not screenshots_on():
        return None
    subprocess.run(["xdotool", "windowraise", str(window)], check=True, capture_output=True)
    return windows.capture_rgb(window)[2]


# The menu bar's height: below it the web view paints.
MENU_BAR_ROWS = 30


# Resolves once the page has drawn two frames since it was asked: its state is on the screen's way.
TWO_FRAMES = "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))"


def screenshot(window, name, page=None, differs_from=None):
    """Saves the window as NAME.png in the screenshots folder, when the folder is set, once its picture has
    settled: raised above the others (there is no compositor to keep a covered part), the page (when given) past
    two frames of its current state, the web view painted, two captures in a row alike and, given an earlier
    picture, unlike that one (a dialog holds the page, which then cannot be asked)."""
    if not screenshots_on():
        return
    subprocess.run(["xdotool", "windowraise", str(window)], check=True, capture_output=True)
    if page is not None:
        page.evaluate_promise(TWO_FRAMES, timeout=30)
    last = None

    def settled():
        nonlocal last
        try:
            width, _, now = windows.capture_rgb(window)
        except subprocess.CalledProcessError as failure:
            return Seen(str(failure))
        view = now[width * MENU_BAR_ROWS * 3:]
        if not view or view.count(view[:3]) * 3 == len(view):
            return Seen("a web view of one colour")
        same, last = now == last, now
        if now == differs_from:
            return Seen("as before")
        return True if same else Seen("still painting")

    wait_for(f"the picture {name} to settle", settled, 10)
    path = os.path.join(os.environ[SCREENSHOTS], name + ".png")
    windows.save_png(window, path)
    print(f"screenshot: {path}", flush=True)


# ---- pages ----


def open_page(port, process, address, timeout=20):
    """The inspector's connection to the web view that the inspector lists at that address."""

    def probe():
        if process.poll() is not None:
            return None  # wait_for says how it ended
        listed = inspector.list_targets(port)
        found = [path for _, listed_address, path in listed if listed_address == address]
        return found[0] if found else Seen([listed_address for _, listed_address, _ in listed])

    socket_path = wait_for(f"a web view at {address}", probe, timeout, process)
    return inspector.PageInspector(port, socket_path), socket_path


# The page's own call, as the page script's invoke() makes it: the reply is the JSON text of {ok, value} or
# {ok, error}, parsed in the page, and the value is re-serialised there: JSON.stringify writes an object's members
# in the order the page holds them.
BRIDGE_CALL = """(() => {
  const send = window.webkit.messageHandlers.moldura.postMessage(JSON.stringify({ cmd: %s, payload: %s }));
  const parse = (text) => {
    if (typeof text !== "string") throw new Error(`the reply is not JSON text but ${typeof text}`);
    return JSON.parse(text);
  };
  return Promise.resolve(send).then(parse).then(
    (reply) => ({ settled: "fulfilled", ok: reply?.ok ?? null, value: JSON.stringify(reply?.value),
                  error: reply?.error ?? null }),
    (failure) => ({ settled: "rejected", error: String(failure?.message ?? failure) }));
})()"""


def bridge_call(page, command, payload=None, timeout=30):
    """Calls a command through the page bridge from inside the page and returns what the page got: the promise's
    outcome, ok, the value as JSON text and the error."""
    expression = BRIDGE_CALL % (json.dumps(command), json.dumps({} if payload is None else payload))
    return page.evaluate_promise(expression, timeout=time_left(timeout))


def refusal(answer):
    """The error of a refused call, or None when the answer is anything else."""
    if answer.get("settled") == "fulfilled" and answer.get("ok") is False:
        return answer.get("error")
    return None


# ---- a run's entry ----


def options(needs=(), roads=None):
    """The flags run.sh gives every run alike: --program and --artifacts always, the others (next, service,
    service_origin, identifier) when the run needs them; roads, for a run that has several, maps each to the
    flags it needs besides, the first road the default of --road."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    for flag in ("next", "service", "service_origin", "identifier"):
        parser.add_argument("--" + flag.replace("_", "-"), required=flag in needs)
    if roads:
        parser.add_argument("--road", choices=sorted(roads), default=next(iter(roads)))
    parsed = parser.parse_args()
    for flag in roads[parsed.road] if roads else ():
        if getattr(parsed, flag) is None:
            parser.error(f"the {parsed.road} road needs --{flag.replace('_', '-')}")
    return parsed


def main(name, seconds, steps, needs=(), given=None, log=None):
    """Every run's entry: reads the flags (options(needs), unless given), sets the run's end (seconds, unscaled),
    makes the artefacts folder and the program's log in it, empty, as options.log_path (log, else the name with
    hyphens and .log); runs steps(options, checks, held), reports and exits with the run's status. The steps put
    every process they start into held, so that a run that fails half-way still ends them; a failure that stops
    the steps is one line of the report."""
    given = given or options(needs)
    start_run(seconds)
    os.makedirs(given.artifacts, exist_ok=True)
    given.log_path = os.path.join(given.artifacts, log or name.replace(" ", "-") + ".log")
    open(given.log_path, "w").close()

    started = time.monotonic()
    checks = Checks()
    held = []
    try:
        steps(given, checks, held)
    except (Failure, inspector.InspectorError, subprocess.CalledProcessError) as failure:
        message = str(failure)
        process = held[0] if held else None
        if process is not None:
            try:
                process.wait(timeout=deadlines.scaled(2))  # a closed inspector often means the program is on its way out
            except subprocess.TimeoutExpired:
                pass
            if process.poll() is not None and "the program ended" not in message:
                message += f"; the program had ended: {ending(process.returncode)}"
        checks.expect(False, message)
    finally:
        for process in held:
            if process.poll() is None:
                print(f"the program (pid {process.pid}) was still running at the end of the run: killing it",
                      flush=True)
                process.kill()
                process.wait()

    if checks.failed and os.path.getsize(given.log_path):
        with open(given.log_path, errors="replace") as output:
            tail = output.read()[-4000:]
        print(f"--- the program's output ({given.log_path}):\n{tail}", flush=True)
    print(f"{name}: {time.monotonic() - started:.1f} s", flush=True)
    print(f"{checks.passed} passed, {checks.failed} failed", flush=True)
    sys.exit(1 if checks.failed else 0)

"""The control window, end to end: starts the real program on the display it is given (control-window.sh gives it
a fresh Xvfb and a private D-Bus session) and reads its window back from the outside: the X server for the window,
WebKitGTK's remote inspector for the page. Nothing in the program is there for this test.

Every wait polls for a state with a deadline; a state that never comes fails with what was last seen.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

import inspector
import windows

TITLE = "Sorvi"
WINDOW_SIZE = (440, 520)
MINIMUM_SIZE = (360, 420)
PAGE_ADDRESS = "moldura://localhost/index.html"
BRAND = "sorvi"
HEADING = "Seu espaço financeiro."
VISIBLE_BUTTONS = [("devices", "Gerenciar aplicativos"), ("check", "Buscar atualização")]
PROFILE_FOLDER = "br.com.sorvi.desktop"

# Addresses the program would reach outside this machine go to a closed loopback port instead; loopback itself is
# reached directly (the inspector's own server connects to its engine side over it).
DEAD_PROXY = "http://127.0.0.1:9"
DIRECT = "localhost,127.0.0.1,::1"

PAGE_STATE = """(() => {
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  const shown = (element) => element.checkVisibility
    ? element.checkVisibility({ checkVisibilityCSS: true }) : element.getClientRects().length > 0;
  return {
    address: location.href,
    readyState: document.readyState,
    brand: text("span.brand"),
    heading: text("h1"),
    status: text("#status"),
    buttons: [...document.querySelectorAll("button")].filter(shown).map((b) => [b.id, b.textContent]),
    background: getComputedStyle(document.documentElement).backgroundColor,
  };
})()"""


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


def start_state_while_page_script_only_imports(repo):
    """What the page shows at start for as long as ui/control.js does nothing but import: its HTML as written.

    Once the page script drives the page, it replaces the #status text after start and shows the buttons that the
    session calls for; this is the one place where those expectations change. Returns None when the script does
    more than import, and the caller says so.
    """
    source = open(os.path.join(repo, "ui", "control.js"), encoding="utf-8").read()
    source = re.sub(r"/\*.*?\*/", "", source, flags=re.S)
    source = re.sub(r"//[^\n]*", "", source)
    statements = [s.strip() for s in source.split(";") if s.strip()]
    module = r"""\s*['"][^'"]+['"]"""
    only_imports = all(
        re.fullmatch(rf"(import|export)\b[^;]*\bfrom{module}|import{module}", s, re.S) for s in statements
    )
    if not only_imports:
        return None
    return {"status": "Abrindo a Sorvi…", "buttons": VISIBLE_BUTTONS}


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


def mapped_top_levels():
    found = []
    for window in windows.root_children():
        try:
            if windows.attributes(window)["viewable"]:
                found.append(window)
        except subprocess.CalledProcessError:
            continue  # gone between the listing and the look
    return found


class Seen:
    """What a probe saw when its state had not come yet."""

    def __init__(self, what):
        self.what = what


# Every wait also ends here: main() sets it so that a run that goes wrong at each step still ends within a minute.
run_deadline = float("inf")


def wait_for(description, probe, timeout, process=None):
    """Polls probe() until it returns something other than None or Seen; fails with the last thing it saw."""
    deadline = min(time.monotonic() + timeout, run_deadline)
    last = None
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise Failure(f"the program ended ({ending(process.returncode)}) while waiting for {description}")
        result = probe()
        if result is not None and not isinstance(result, Seen):
            return result
        last = result
        time.sleep(0.05)
    if time.monotonic() >= run_deadline:
        raise Failure(f"the run's minute was up waiting for {description}")
    seen = f"; last seen: {last.what!r}" if last else ""
    raise Failure(f"timed out after {timeout} s waiting for {description}{seen}")


def find_window(process):
    def probe():
        titled = [w for w in mapped_top_levels() if windows.title(w) == TITLE]
        return titled[0] if titled else None

    return wait_for(f"a window titled {TITLE!r}", probe, 20, process)


def check_window(checks, process, window):
    top_levels = mapped_top_levels()
    described = [(hex(w), windows.title(w)) for w in top_levels]
    checks.expect(top_levels == [window], f"exactly one top-level window, titled {TITLE!r}", described)
    owner = windows.pid(window)
    checks.expect(owner in process_tree(process.pid), "the window belongs to the program", owner)
    size = windows.attributes(window)
    size = (size["width"], size["height"])
    checks.expect(size == WINDOW_SIZE, "the window is %d × %d" % WINDOW_SIZE, size)
    hinted = windows.minimum_size(window)
    checks.expect(hinted == MINIMUM_SIZE, "its size hints ask for at least %d × %d" % MINIMUM_SIZE, hinted)


def read_page(port, process):
    targets = inspector.wait_for_targets(port, min(time.monotonic() + 20, run_deadline), process)
    if len(targets) != 1:
        raise Failure(f"expected one web view, the inspector lists {targets!r}")
    socket_path = targets[0][2]
    page = inspector.PageInspector(port, socket_path)

    def probe():
        state = page.evaluate(PAGE_STATE)
        if state["readyState"] == "complete" and state["address"] != "about:blank":
            return state
        return Seen((state["address"], state["readyState"]))

    try:
        state = wait_for("the page to finish loading", probe, 20, process)
    finally:
        page.close()
    # Listed again: the first listing may predate the first navigation.
    listed = [address for _, address, path in inspector.list_targets(port) if path == socket_path]
    return state, listed[0] if listed else None


def check_page(checks, repo, state, listed_address):
    checks.expect(state["address"] == PAGE_ADDRESS, f"the page is {PAGE_ADDRESS}", state["address"])
    checks.expect(listed_address == PAGE_ADDRESS, "the inspector lists the web view there too", listed_address)
    checks.expect(state["brand"] == BRAND, f"the word mark reads {BRAND!r}", state["brand"])
    checks.expect(state["heading"] == HEADING, f"the heading reads {HEADING!r}", state["heading"])
    buttons = [tuple(b) for b in state["buttons"]]
    always = ", ".join(repr(t) for _, t in VISIBLE_BUTTONS)
    checks.expect(all(b in buttons for b in VISIBLE_BUTTONS), f"the buttons {always} are visible", buttons)
    start = start_state_while_page_script_only_imports(repo)
    if start is None:
        print("note - #status and the exact set of visible buttons not checked: ui/control.js does more than import "
              "now; write what the page shows at start into start_state_while_page_script_only_imports()", flush=True)
        return
    checks.expect(state["status"] == start["status"], f"#status reads {start['status']!r}", state["status"])
    checks.expect(buttons == start["buttons"], "no other button is visible", buttons)


def parse_rgb(css):
    found = re.fullmatch(r"rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)", css or "")
    if not found or (found.group(4) is not None and float(found.group(4)) == 0):
        return None
    return bytes(int(found.group(i)) for i in (1, 2, 3))


def wait_for_painted_page(window, background):
    """The first frames reach the window after the load has finished: wait until the page's own background shows in
    the corner, something is drawn on it, and two captures in a row agree."""
    colour = parse_rgb(background)
    previous = [None]

    def probe():
        width, height, pixels = windows.capture_rgb(window)
        if len(pixels) != width * height * 3:
            return Seen("a capture of the wrong size")
        corner = pixels[(2 * width + 2) * 3 : (2 * width + 2) * 3 + 3]
        if colour is not None and corner != colour:
            return Seen(f"corner pixel {tuple(corner)}, the page's background is {tuple(colour)}")
        if pixels.count(pixels[:3]) * 3 == len(pixels):
            return Seen("a window of one colour")
        stable = pixels == previous[0]
        previous[0] = pixels
        return True if stable else Seen("a frame still changing")

    wait_for("the page to be painted", probe, 10)


def check_minimum_size_holds(checks, window):
    windows.resize(window, 200, 200)

    def probe():
        size = windows.attributes(window)
        seen = (size["width"], size["height"])
        return seen if seen == MINIMUM_SIZE else Seen(seen)

    described = "the window cannot be made smaller than %d × %d" % MINIMUM_SIZE
    try:
        wait_for("the window to keep to %d × %d when made 200 × 200" % MINIMUM_SIZE, probe, 5)
        checks.expect(True, described)
    except Failure as failure:
        checks.expect(False, described, str(failure))


def start_time(pid):
    """When a running process started, to tell it from a later one with the same pid; None once it has ended
    (a zombie waiting for its new parent to reap it has ended too)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] in ("Z", "X") else fields[19]


def close_and_wait(checks, process, window):
    # The engine's processes are the program's children; they should end with it.
    helpers = {(pid, start_time(pid)) for pid in process_tree(process.pid) if pid != process.pid}
    windows.request_close(window)
    try:
        code = process.wait(timeout=max(1, min(15, run_deadline - time.monotonic())))
    except subprocess.TimeoutExpired:
        raise Failure("the program did not exit within 15 s of its control window being closed")
    checks.expect(code == 0, "closing the control window ends the program with exit code 0", ending(code))

    def probe():
        left = sorted(pid for pid, started in helpers if started is not None and start_time(pid) == started)
        return True if not left else Seen(left)

    try:
        wait_for("the engine's processes to end after the program", probe, 10)
        checks.expect(True, "the engine's processes end with the program")
    except Failure as failure:
        checks.expect(False, "the engine's processes end with the program", str(failure))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--update-docs", action="store_true")
    options = parser.parse_args()

    global run_deadline
    started = time.monotonic()
    run_deadline = started + 50
    os.makedirs(options.artifacts, exist_ok=True)
    screenshot = os.path.join(options.artifacts, "control-window.png")
    log_path = os.path.join(options.artifacts, "control-window.log")
    port = inspector.free_loopback_port()
    environment = dict(os.environ, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}")
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        environment[name] = DEAD_PROXY
    for name in ("no_proxy", "NO_PROXY"):
        environment[name] = DIRECT

    checks = Checks()
    with open(log_path, "w") as log:
        process = subprocess.Popen([options.program], env=environment, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = find_window(process)
        state, listed_address = read_page(port, process)
        check_window(checks, process, window)
        check_page(checks, options.repo, state, listed_address)
        profile = os.path.join(os.environ["XDG_DATA_HOME"], PROFILE_FOLDER)
        checks.expect(os.path.isdir(profile), f"the web view keeps its profile in $XDG_DATA_HOME/{PROFILE_FOLDER}")
        wait_for_painted_page(window, state["background"])
        windows.save_png(window, screenshot)
        print(f"screenshot: {screenshot}", flush=True)
        if options.update_docs:
            docs = os.path.join(options.repo, "docs", "control-window.png")
            os.makedirs(os.path.dirname(docs), exist_ok=True)
            shutil.copyfile(screenshot, docs)
            print(f"copied to {docs}", flush=True)
        check_minimum_size_holds(checks, window)
        close_and_wait(checks, process, window)
    except (Failure, inspector.InspectorError, subprocess.CalledProcessError) as failure:
        message = str(failure)
        try:
            process.wait(timeout=2)  # a closed inspector often means the program is on its way out
        except subprocess.TimeoutExpired:
            pass
        if process.poll() is not None and "the program ended" not in message:
            message += f"; the program had ended: {ending(process.returncode)}"
        checks.expect(False, message)
    finally:
        if process.poll() is None:
            print(f"the program (pid {process.pid}) was still running at the end of the test: killing it", flush=True)
            process.kill()
            process.wait()

    if checks.failed:
        with open(log_path, errors="replace") as log:
            tail = log.read()[-4000:]
        print(f"--- the program's output ({log_path}):\n{tail}", flush=True)
    print(f"control window: {time.monotonic() - started:.1f} s", flush=True)
    print(f"{checks.passed} passed, {checks.failed} failed", flush=True)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())

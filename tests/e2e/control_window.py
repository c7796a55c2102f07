"""The control window, end to end: starts the real program in the session it is given (run.sh gives it
a fresh Xvfb and a private D-Bus session) and reads its window back from the outside: the X server for the window,
WebKitGTK's remote inspector for the page. Nothing in the program is there for this test.

Besides what the window shows, it calls commands through the page bridge from inside the control page, as the
page's own script does: the program's own app_info, and a plugin command that the capability does not grant.
"""

import json
import os
import re

import harness
import inspector
import windows
from harness import Failure, Seen, wait_for

TITLE = "Sorvi"
WINDOW_SIZE = (440, 520)
MINIMUM_SIZE = (360, 420)
PAGE_ADDRESS = "moldura://localhost/index.html"
BRAND = "sorvi"
HEADING = "Seu espaço financeiro."
# The page's script hides and shows the sign-in buttons as the session calls for; these two it never hides.
VISIBLE_BUTTONS = [("devices", "Gerenciar aplicativos"), ("check", "Buscar atualização")]
PROFILE_FOLDER = "br.com.sorvi.desktop"

APP_INFO = '{"version":"0.3.1","environment":"Sorvi","updater_ready":true,"acceptance_test":false}'
# Were the command let through, the program would end with this code instead of 0.
EXIT_ATTEMPT = ("plugin:process|exit", {"code": 3})
EXIT_REFUSED = "Command plugin:process|exit not allowed by ACL"

PAGE_STATE = """(() => {
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  const shown = (element) => element.checkVisibility
    ? element.checkVisibility({ checkVisibilityCSS: true }) : element.getClientRects().length > 0;
  return {
    address: location.href,
    readyState: document.readyState,
    brand: text("span.brand"),
    heading: text("h1"),
    version: text("#version"),
    environment: text("#environment"),
    status: text("#status"),
    error: text("#error"),
    buttons: [...document.querySelectorAll("button")].filter(shown).map((b) => [b.id, b.textContent]),
    background: getComputedStyle(document.documentElement).backgroundColor,
  };
})()"""


def start_state():
    """What the page shows once its script has taken app_info's answer at start.

    The script's later calls at start (restore_session, plugin:updater|check) decide #status, #error and the
    sign-in buttons; their answers come with the account and updater work, so those are reported here, not
    checked.
    """
    return {"version": "Sorvi 0.3.1", "environment": "Sorvi"}


def check_window(checks, process, window):
    top_levels = harness.mapped_top_levels()
    described = [(hex(w), windows.title(w)) for w in top_levels]
    checks.expect(top_levels == [window], f"exactly one top-level window, titled {TITLE!r}", described)
    owner = windows.pid(window)
    checks.expect(owner in harness.process_tree(process.pid), "the window belongs to the program", owner)
    size = windows.attributes(window)
    size = (size["width"], size["height"])
    checks.expect(size == WINDOW_SIZE, "the window is %d × %d" % WINDOW_SIZE, size)
    hinted = windows.minimum_size(window)
    checks.expect(hinted == MINIMUM_SIZE, "its size hints ask for at least %d × %d" % MINIMUM_SIZE, hinted)


def open_control_page(port, process):
    targets = inspector.wait_for_targets(port, harness.deadline(20), process)
    if len(targets) != 1:
        raise Failure(f"expected one web view, the inspector lists {targets!r}")
    socket_path = targets[0][2]
    return inspector.PageInspector(port, socket_path), socket_path


def read_page(page, port, socket_path, process):
    """The page's state once it has loaded and its script has written app_info's answer, and the address the
    inspector lists for the web view."""

    def loaded():
        state = page.evaluate(PAGE_STATE)
        if state["readyState"] == "complete" and state["address"] != "about:blank":
            return state
        return Seen((state["address"], state["readyState"]))

    wait_for("the page to finish loading", loaded, 20, process)

    def written():
        state = page.evaluate(PAGE_STATE)
        if state["version"] and state["environment"]:
            return state
        return Seen((state["version"], state["environment"]))

    state = wait_for("the page script to write #version and #environment", written, 10, process)
    # Listed again: the first listing may predate the first navigation.
    listed = [address for _, address, path in inspector.list_targets(port) if path == socket_path]
    return state, listed[0] if listed else None


def check_page(checks, state, listed_address):
    checks.expect(state["address"] == PAGE_ADDRESS, f"the page is {PAGE_ADDRESS}", state["address"])
    checks.expect(listed_address == PAGE_ADDRESS, "the inspector lists the web view there too", listed_address)
    checks.expect(state["brand"] == BRAND, f"the word mark reads {BRAND!r}", state["brand"])
    checks.expect(state["heading"] == HEADING, f"the heading reads {HEADING!r}", state["heading"])
    start = start_state()
    for field in ("version", "environment"):
        checks.expect(state[field] == start[field], f"#{field} reads {start[field]!r}", state[field])
    buttons = [tuple(b) for b in state["buttons"]]
    always = ", ".join(repr(t) for _, t in VISIBLE_BUTTONS)
    checks.expect(all(b in buttons for b in VISIBLE_BUTTONS), f"the buttons {always} are visible", buttons)


def report_settled_page(page):
    """What the rest of the page shows once its start has settled (the painted page has stopped changing)."""
    state = page.evaluate(PAGE_STATE)
    shown = [text for _, text in state["buttons"]]
    print(f"note - not checked: #status reads {state['status']!r}, #error {state['error']!r}, "
          f"visible buttons {shown}", flush=True)


def check_bridge(checks, page, process, window):
    first = harness.bridge_call(page, "app_info")
    checks.expect(first.get("ok") is True, "app_info through the page bridge answers ok", first)
    checks.expect(first.get("value") == APP_INFO, f"its value is exactly {APP_INFO}", first.get("value"))

    command, payload = EXIT_ATTEMPT
    answer = harness.bridge_call(page, command, payload)
    refused = harness.refusal(answer)
    checks.expect(refused == EXIT_REFUSED, f"{command} from the control page is refused: {EXIT_REFUSED!r}", answer)
    # The bridge answers in order on the one user-interface thread: had the exit been let through, the program
    # would have ended before this second call came back.
    again = harness.bridge_call(page, "app_info")
    checks.expect(
        again.get("ok") is True and json.loads(again.get("value") or "null") == json.loads(APP_INFO),
        "the page still gets app_info's answer afterwards",
        again,
    )
    checks.expect(process.poll() is None, "the program is still running", harness.ending(process.poll() or 0))
    checks.expect(window in harness.mapped_top_levels(), "its control window is still on the screen")


def wait_for_painted_page(window, background):
    """The first frames reach the window after the load has finished: wait until the page's own background shows in
    the corner, something is drawn on it, and two captures in a row agree."""
    colour = parse_rgb(background)
    previous = [None]

    def probe():
        width, height, pixels = windows.capture_rgb(window)
        if len(pixels) != width * height * 3:
            return Seen("a capture of the wrong size")
        # The bottom corner: the menu bar takes the top of the window.
        at = ((height - 3) * width + 2) * 3
        corner = pixels[at : at + 3]
        if colour is not None and corner != colour:
            return Seen(f"corner pixel {tuple(corner)}, the page's background is {tuple(colour)}")
        if pixels.count(pixels[:3]) * 3 == len(pixels):
            return Seen("a window of one colour")
        stable = pixels == previous[0]
        previous[0] = pixels
        return True if stable else Seen("a frame still changing")

    wait_for("the page to be painted", probe, 10)


def parse_rgb(css):
    found = re.fullmatch(r"rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)", css or "")
    if not found or (found.group(4) is not None and float(found.group(4)) == 0):
        return None
    return bytes(int(found.group(i)) for i in (1, 2, 3))


def check_minimum_size_holds(checks, window):
    windows.resize(window, 200, 200)

    def probe():
        size = windows.attributes(window)
        seen = (size["width"], size["height"])
        return seen if seen == MINIMUM_SIZE else Seen(seen)

    harness.expect_eventually(
        checks,
        "the window cannot be made smaller than %d × %d" % MINIMUM_SIZE,
        lambda: wait_for("the window to keep to %d × %d when made 200 × 200" % MINIMUM_SIZE, probe, 5),
    )


def steps(options, checks, held):
    screenshot = os.path.join(options.artifacts, "control-window.png")
    port = inspector.free_loopback_port()
    process = harness.start_program([options.program], options.log_path, port)
    held.append(process)
    window = harness.find_window(process, TITLE)
    page, socket_path = open_control_page(port, process)
    try:
        state, listed_address = read_page(page, port, socket_path, process)
        check_window(checks, process, window)
        check_page(checks, state, listed_address)
        profile = os.path.join(os.environ["XDG_DATA_HOME"], PROFILE_FOLDER)
        checks.expect(
            os.path.isdir(profile), f"the web view keeps its profile in $XDG_DATA_HOME/{PROFILE_FOLDER}"
        )
        wait_for_painted_page(window, state["background"])
        windows.save_png(window, screenshot)
        print(f"screenshot: {screenshot}", flush=True)
        report_settled_page(page)
        check_bridge(checks, page, process, window)
    finally:
        page.close()
    check_minimum_size_holds(checks, window)
    harness.close_and_wait(checks, process, [window])


if __name__ == "__main__":
    harness.main("control window", 50, steps)

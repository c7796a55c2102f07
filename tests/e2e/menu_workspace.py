"""The application menu and the control window's close rule while a window `workspace` exists, end to end: starts
sorvi_e2e_workspace (the real program's start-up with a window `workspace` added once the loop runs, on a page of a
loopback HTTPS server, as bridge.py serves it) in the session run.sh gives it.

The window built later shows the same menu bar as the control window; closing the control window only hides it
while the workspace is there; the workspace's own "Sorvi e atualizações…" brings it back; once the workspace has
gone, the program runs on with its control window, and closing that ends it with 0.
"""

import bridge
import harness
import menu
import menubar
import windows
from harness import Failure, Seen, wait_for

WORKSPACE_TITLE = "workspace"
CONTROL_ADDRESS = "moldura://localhost/index.html"
SHOW_ITEM = "Sorvi e atualizações…"


def wait_mapped(window, state, description, process):
    def probe():
        now = windows.viewable(window)
        return True if now == state else Seen(now)

    wait_for(description, probe, 10, process)


def control_page_answers(port, process):
    page, _ = harness.open_page(port, process, CONTROL_ADDRESS)
    try:
        return harness.bridge_call(page, "app_info").get("ok") is True
    finally:
        page.close()


def steps(options, checks, held):
    bridge.with_server(options, checks, held, with_workspace)


def with_workspace(options, checks, held, url, _authority, server_certificate):
    port, process, control, workspace = harness.start_workspace_program(options, held, url, server_certificate)

    print("# the window made after the menu was set shows it too", flush=True)
    menu.check_menu(checks, menu.read_menus(process, WORKSPACE_TITLE))

    print("# closing the control window while the workspace exists", flush=True)
    windows.request_close(control)
    harness.expect_eventually(checks, "the control window is hidden",
                              lambda: wait_mapped(control, False, "the control window to be hidden", process))
    checks.expect(windows.viewable(workspace), "the workspace window stays on the screen")
    checks.expect(control_page_answers(port, process), "the program runs on: the control page still answers")

    print("# the workspace's own menu brings the control window back", flush=True)
    if not menubar.choose(process.pid, WORKSPACE_TITLE, SHOW_ITEM):
        raise Failure(f"the workspace's menu bar holds no item {SHOW_ITEM!r} that takes its action")
    harness.expect_eventually(checks, f"{SHOW_ITEM!r} in the workspace's menu shows the control window",
                              lambda: wait_mapped(control, True, "the control window to be shown", process))

    print("# the workspace goes; the program runs on with its control window", flush=True)
    windows.request_close(workspace)
    harness.expect_eventually(checks, "the workspace window is gone",
                              lambda: wait_mapped(workspace, False, "the workspace window to go", process))
    checks.expect(control_page_answers(port, process), "the program runs on: the control page still answers")
    checks.expect(windows.viewable(control), "the control window is still on the screen")
    harness.close_and_wait(checks, process, [control])


if __name__ == "__main__":
    harness.main("menu with a workspace", 55, steps, log="menu-workspace.log")

"""The application menu, end to end: starts the real program in the session run.sh gives it, reads the
control window's menu bar back through the accessibility bus (menubar.py), and ends the program the two ways a user
does without a workspace: closing the control window, and Ctrl+Q.
"""

import harness
import inspector
import menubar
import windows
from harness import Failure, Seen, wait_for

TITLE = "Sorvi"
MENU_TITLE = "Sorvi"
# (text, its length in UTF-8, enabled, accelerator as GTK writes it; <Primary> is Control here)
ITEMS = [
    ("Sorvi e atualizações…", 25, True, ""),
    ("Aplicativos conectados…", 25, True, ""),
    ("Sair da Sorvi", 13, True, "<Primary>q"),
]


def read_menus(process, title):
    """The menus of the one menu bar of the window with that title, once the program shows one."""

    def probe():
        found = menubar.frames(process.pid)
        if found is None:
            return Seen("the program is not on the accessibility bus yet")
        bars = found.get(title)
        if not bars:
            return Seen(found)
        return bars

    bars = wait_for(f"a menu bar in the window {title!r}", probe, 20, process)
    if len(bars) != 1:
        raise Failure(f"expected one menu bar in {title!r}, read {bars!r}")
    return bars[0]


def check_menu(checks, menus):
    titles = [(m["role"], m["title"], m["enabled"]) for m in menus]
    checks.expect(titles == [("menu", MENU_TITLE, True)], f"the menu bar holds one enabled menu {MENU_TITLE!r}",
                  titles)
    items = menus[0]["items"] if menus else []
    read = [(i["role"], i["text"], len(i["text"].encode("utf-8")), i["enabled"], i["accelerator"]) for i in items]
    expected = [("menu item", text, size, enabled, accelerator) for text, size, enabled, accelerator in ITEMS]
    checks.expect(read == expected, "it opens on exactly the three items, in order, enabled, the last with Ctrl+Q",
                  read)


def menu_then_close(checks, held, program, log_path, port):
    process = harness.start_program([program], log_path, port)
    held.append(process)
    window = harness.find_window(process, TITLE)
    check_menu(checks, read_menus(process, TITLE))
    # Without a workspace the close goes through and the program ends with 0, asking nothing.
    harness.close_and_wait(checks, process, [window])


def quit_with_the_accelerator(checks, held, program, log_path, port):
    process = harness.start_program([program], log_path, port)
    held.append(process)
    window = harness.find_window(process, TITLE)
    read_menus(process, TITLE)
    # Without a workspace the quit asks nothing and the program ends with 0.
    harness.end_and_wait(checks, process, lambda: windows.press_keys(window, "ctrl+q"),
                         "Ctrl+Q without a workspace ends the program with exit code 0")


def steps(options, checks, held):
    menu_then_close(checks, held, options.program, options.log_path, inspector.free_loopback_port())
    quit_with_the_accelerator(checks, held, options.program, options.log_path, inspector.free_loopback_port())


if __name__ == "__main__":
    harness.main("menu", 55, steps)

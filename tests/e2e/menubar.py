"""The program's menu bars as assistive technology reads them: through AT-SPI, the accessibility bus that the
session's D-Bus starts on demand and that GTK reports every widget to. What is read is the widget tree the program
built (the texts, the enabled state and the accelerator of each item), not a picture of it.
"""

import os

from harness import Failure

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    Atspi = None  # the run that reads a menu bar says what is missing

# Started by the session's D-Bus when the program first asks for the accessibility bus.
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def _desktop():
    """AT-SPI's desktop, the root of every program on the accessibility bus; a failure naming the missing Debian
    packages when this machine cannot use that bus."""
    if Atspi is None or not os.access(BUS_LAUNCHER, os.X_OK):
        raise Failure("the accessibility bus cannot be used: missing Debian packages: at-spi2-core gir1.2-atspi-2.0 "
                      "python3-gi (scripts/install-deps installs them)")
    return Atspi.get_desktop(0)


def _children(accessible):
    found = []
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            found.append(child)
    return found


def _enabled(accessible):
    states = accessible.get_state_set()
    return states.contains(Atspi.StateType.ENABLED) and states.contains(Atspi.StateType.SENSITIVE)


def _accelerator(accessible):
    """The item's accelerator in GTK's notation ("<Primary>q"), or "" when it has none. AT-SPI writes an action's
    key binding as "mnemonic;path;accelerator"."""
    for index in range(Atspi.Action.get_n_actions(accessible)):
        binding = Atspi.Action.get_key_binding(accessible, index) or ""
        accelerator = binding.split(";")[-1]
        if accelerator:
            return accelerator
    return ""


def _menu_bars(accessible, depth=0):
    if accessible.get_role() == Atspi.Role.MENU_BAR:
        return [accessible]
    # The web view's own tree is the page's, not the window's: it holds no menu bar of the program.
    if depth > 6 or accessible.get_role() in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.DOCUMENT_FRAME):
        return []
    bars = []
    for child in _children(accessible):
        bars.extend(_menu_bars(child, depth + 1))
    return bars


def _describe_bar(bar):
    menus = []
    for menu in _children(bar):
        items = [
            {"role": item.get_role_name(), "text": item.get_name(), "enabled": _enabled(item),
             "accelerator": _accelerator(item)}
            for item in _children(menu)
        ]
        menus.append({"role": menu.get_role_name(), "title": menu.get_name(), "enabled": _enabled(menu),
                      "items": items})
    return menus


def frames(pid):
    """The program's top-level windows by title, each with what its menu bars hold: {title: [menus of each bar]}.
    None while the program has not reached the accessibility bus yet."""
    desktop = _desktop()
    programs = [a for a in _children(desktop) if a.get_process_id() == pid]
    if not programs:
        return None
    found = {}
    for program in programs:
        for frame in _children(program):
            if frame.get_role() != Atspi.Role.FRAME:
                continue
            found[frame.get_name()] = [_describe_bar(bar) for bar in _menu_bars(frame)]
    return found


def choose(pid, title, text):
    """Chooses the item with that text in the menu bar of the window with that title, the way assistive technology
    does: through the item's own action. False when there is no such item or it refuses the action."""
    desktop = _desktop()
    for program in (a for a in _children(desktop) if a.get_process_id() == pid):
        for frame in _children(program):
            if frame.get_role() != Atspi.Role.FRAME or frame.get_name() != title:
                continue
            for bar in _menu_bars(frame):
                for item in (item for submenu in _children(bar) for item in _children(submenu)):
                    if item.get_name() == text:
                        return bool(Atspi.Action.do_action(item, 0))
    return False

"""The program's windows as the X server sees them, read with x11-utils and ImageMagick, and the one message a
window manager sends when the user closes a window.

Under bare Xvfb no window manager runs: top-level windows are the root window's children, their sizes are what
the program asked for, and nobody but the program itself enforces its size hints.
"""

import ctypes
import ctypes.util
import os
import re
import subprocess


def _run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def root_children():
    """The ids of the root window's children, bottom to top."""
    return [int(found, 16) for found in re.findall(r"^\s+(0x[0-9a-f]+) ", _run("xwininfo", "-root", "-children"), re.M)]


def _property(window, name):
    try:
        output = _run("xprop", "-id", str(window), name)
    except subprocess.CalledProcessError:
        return None  # the window went away
    return output.split("=", 1)[1].strip() if "=" in output else None


def title(window):
    """_NET_WM_NAME (UTF-8) where the program set it, else WM_NAME."""
    for name in ("_NET_WM_NAME", "WM_NAME"):
        value = _property(window, name)
        if value and value.startswith('"'):
            return re.sub(r"\\(.)", r"\1", value[1:-1])
    return None


def pid(window):
    value = _property(window, "_NET_WM_PID")
    return int(value) if value and value.isdigit() else None


def attributes(window):
    """Size and map state of a window."""
    output = _run("xwininfo", "-id", str(window))
    width = int(re.search(r"^\s+Width: (\d+)", output, re.M).group(1))
    height = int(re.search(r"^\s+Height: (\d+)", output, re.M).group(1))
    state = re.search(r"^\s+Map State: (\w+)", output, re.M).group(1)
    return {"width": width, "height": height, "viewable": state == "IsViewable"}


def viewable(window):
    """Whether the window is on the screen: mapped, with every ancestor mapped; False once it has gone."""
    try:
        return attributes(window)["viewable"]
    except subprocess.CalledProcessError:
        return False


def minimum_size(window):
    """The program's minimum size from WM_NORMAL_HINTS, or None when it sets none."""
    hints = _run("xprop", "-id", str(window), "WM_NORMAL_HINTS")
    found = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
    return (int(found.group(1)), int(found.group(2))) if found else None


def resize(window, width, height):
    _run("xdotool", "windowsize", str(window), str(width), str(height))


def capture_rgb(window):
    """The window's pixels as (width, height, RGB bytes)."""
    size = attributes(window)
    data = subprocess.run(
        ["import", "-window", str(window), "-depth", "8", "rgb:-"], check=True, capture_output=True
    ).stdout
    return size["width"], size["height"], data


def save_png(window, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    _run("import", "-window", str(window), path)


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """Asks the window to close the way a window manager does: a WM_DELETE_WINDOW message of WM_PROTOCOLS.

    (xdotool windowclose destroys the X window under the program instead, which no user can do.)
    """
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("the X display cannot be opened")
    event = _Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", False)
    event.client.format = 32
    event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    event.client.data[1] = 0  # CurrentTime
    sent = xlib.XSendEvent(display, window, False, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)
    if not sent:
        raise RuntimeError("the close message could not be sent")


def press_keys(window, keys):
    """Focuses the window and types the key combination into it, as the user does ("ctrl+q")."""
    _run("xdotool", "windowfocus", "--sync", str(window))
    # Typed at the focused window through the server, never sent to a named one: xdotool picks its way per key,
    # and a press that moves the focus elsewhere would have its release sent to the old window as a synthetic
    # event, leaving the key held in the server and repeating into the window that came forward.
    _run("xdotool", "key", "--clearmodifiers", keys)

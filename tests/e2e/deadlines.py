"""The deadlines of the end-to-end runs, scaled by SORVI_TEST_TIME_SCALE.

Every timeout the runs name is in seconds of a machine that is merely busy; SORVI_TEST_TIME_SCALE (a positive
number, default 1) multiplies them all, read here once, for a slower or more loaded machine. A run may also set
its own end (start_run): every wait then ends by it too.
"""

import os
import re
import sys
import time


def _read_scale():
    text = os.environ.get("SORVI_TEST_TIME_SCALE", "") or "1"
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)?", text) or float(text) <= 0:
        sys.exit(f"SORVI_TEST_TIME_SCALE must be a positive number, such as 2 or 1.5, not {text!r}")
    return float(text)


SCALE = _read_scale()

# The end of the whole run, on time.monotonic()'s clock.
run_end = float("inf")


def scaled(seconds):
    """The seconds as this machine gets them."""
    return seconds * SCALE


def start_run(seconds):
    global run_end
    run_end = time.monotonic() + scaled(seconds)


def deadline(seconds):
    """The moment, on time.monotonic()'s clock, a wait of that many (unscaled) seconds ends: scaled, and never
    after the run's end."""
    return min(time.monotonic() + scaled(seconds), run_end)


def run_over():
    return time.monotonic() >= run_end


def time_left(at_most):
    """At most that many seconds, fewer when the run ends sooner: a timeout to hand to a wait of the harness or
    the inspector, which scale it."""
    return max(0.0, min(at_most, (run_end - time.monotonic()) / SCALE))


def seconds_left(at_most):
    """The same as seconds of the clock, scaled: for a wait of the standard library (a process, a socket)."""
    return max(0.0, deadline(at_most) - time.monotonic())

"""The real program for the page bridge's benchmarks: started, its control page open through the inspector once the
page's own start-up calls are over (it shows the program's version), and ended by closing its window afterwards.
The bridge's floor (bare_webview --bridge-floor) is started and ended the same way."""

import contextlib
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

import harness  # noqa: E402
import inspector  # noqa: E402
import windows  # noqa: E402

PAGE_ADDRESS = "moldura://localhost/index.html"
FLOOR_ADDRESS = "moldura://localhost/bridge-floor.html"


@contextlib.contextmanager
def settled_control_page(program, log_name):
    """Yields the program's process and its control page; the page is closed and the program ended after."""
    with settled_page([program], PAGE_ADDRESS, "document.getElementById('version')?.textContent || null",
                      "the control page to show its version", log_name) as opened:
        yield opened


@contextlib.contextmanager
def settled_floor_page(bare, dist, log_name):
    """Yields the bridge floor's process and its page, drawn and confined as the program's control page is."""
    command = [bare, dist, "--sandbox", "--no-compositing", "--bridge-floor"]
    with settled_page(command, FLOOR_ADDRESS, "document.readyState === 'complete' || null",
                      "the floor's page to load", log_name) as opened:
        yield opened


@contextlib.contextmanager
def settled_page(command, address, settled, description, log_name):
    port = inspector.free_loopback_port()
    log_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), log_name)
    open(log_path, "w").close()
    process = harness.start_program(command, log_path, port)
    try:
        window = harness.find_window(process, "Sorvi")
        page, _ = harness.open_page(port, process, address)
        try:
            harness.wait_for(description, lambda: page.evaluate(settled), 20, process)
            yield process, page
        finally:
            page.close()
        windows.request_close(window)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            print("the program did not end within 15 s of its window being closed", file=sys.stderr)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()

"""The real program for the page bridge's benchmarks: started, its control page open through the inspector once the
page's own start-up calls are over (it shows the program's version), and ended by closing its window afterwards."""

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


@contextlib.contextmanager
def settled_control_page(program, log_name):
    """Yields the program's process and its control page; the page is closed and the program ended after."""
    port = inspector.free_loopback_port()
    log_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), log_name)
    process = harness.start_program([program], log_path, port)
    try:
        window = harness.find_window(process, "Sorvi")
        page, _ = harness.open_page(port, process, PAGE_ADDRESS)
        try:
            harness.wait_for(
                "the control page to show its version",
                lambda: page.evaluate("document.getElementById('version')?.textContent || null"),
                20,
                process,
            )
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

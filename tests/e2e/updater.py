"""An update, end to end: the control page of the real program finds a newer version on the development
service's update server at start, shows its download on the progress bar, announces it, and "Reiniciar e
atualizar" puts the new program file in place and restarts into it, which then reports its own version.

The program is sorvi_e2e_session (the real start-up, its updater's endpoint and key taken from the command line),
copied into a folder of the run so that the update replaces the copy; the new version is sorvi_e2e_session_next,
signed for the run with the minisign command under a key pair made for it. The run makes itself the subreaper of
what it starts, so the restarted program, whose parent ends, becomes its child.
"""

import ctypes
import json
import os
import shutil
import subprocess
import tempfile
import time

import harness
import inspector
from dev_service import DevService
from harness import Failure, Seen, wait_for

TITLE = "Sorvi"
PAGE_ADDRESS = "moldura://localhost/index.html"
NEW_VERSION = "0.4.0"
FIRST_PART = 64 * 1024  # what the service sends of a held package before its release
PR_SET_CHILD_SUBREAPER = 36

PAGE_STATE = """(() => {
  const el = (id) => document.getElementById(id);
  return {
    readyState: document.readyState,
    version: el("version")?.textContent ?? null,
    updateStatus: el("update-status")?.textContent ?? null,
    error: el("error")?.textContent ?? null,
    progressShown: el("progress") ? !el("progress").hidden : null,
    progressValue: el("progress")?.value ?? null,
    progressMax: el("progress")?.max ?? null,
    installShown: el("install") ? !el("install").hidden && !el("install").disabled : null,
  };
})()"""


class Adopted:
    """A process the run did not start but has become the parent of, with the part of Popen's face that the
    harness uses."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout=None):
        deadline = time.monotonic() + (timeout if timeout is not None else 1e9)
        while self.poll() is None:
            if time.monotonic() >= deadline:
                raise subprocess.TimeoutExpired(f"pid {self.pid}", timeout)
            time.sleep(0.05)
        return self.returncode

    def kill(self):
        if self.poll() is None:
            os.kill(self.pid, 9)


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise Failure(f"prctl(PR_SET_CHILD_SUBREAPER) failed: errno {ctypes.get_errno()}")


def running_from(path):
    """The pids of the processes whose program file is that path."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    found.append(int(entry))
            except OSError:
                continue
    return found


def minisign(*arguments):
    subprocess.run(["minisign", *arguments], check=True, capture_output=True, stdin=subprocess.DEVNULL)


def prepare_release(program, next_program, prefix):
    """A folder of the run with a copy of the program (which the update replaces) and a key pair made for the run;
    the new version's bytes and the release that names it, signed with that key. Returns the folder, the copy, the
    public key's file, the package and the release."""
    work = tempfile.mkdtemp(prefix=prefix)
    installed = os.path.join(work, "installed", "sorvi-desktop")
    os.makedirs(os.path.dirname(installed))
    shutil.copy2(program, installed)
    os.chmod(installed, 0o755)
    public, secret = os.path.join(work, "release.pub"), os.path.join(work, "release.key")
    minisign("-G", "-W", "-p", public, "-s", secret)
    signature = os.path.join(work, "next.minisig")
    minisign("-S", "-s", secret, "-m", next_program, "-x", signature, "-t", f"sorvi e2e {NEW_VERSION}")
    with open(next_program, "rb") as file:
        package = file.read()
    with open(signature) as file:
        release = {"version": NEW_VERSION, "signature": file.read(), "notes": "Nova versão."}
    return work, installed, public, package, release


def page_state(page):
    return page.evaluate(PAGE_STATE)


def page_error(page):
    """The page's error line, or Seen while it has none or the page goes away with a restarting program (its
    connection then drops before the process is seen to end)."""
    try:
        return page_state(page)["error"] or Seen(None)
    except (OSError, inspector.InspectorError) as failure:
        return Seen(str(failure))


def wait_for_page(description, page, process, holds, timeout=30):
    def probe():
        state = page_state(page)
        return state if holds(state) else Seen(state)

    return wait_for(description, probe, timeout, process)


def steps(options, checks, held):
    become_subreaper()
    work, installed, public, package, release = prepare_release(options.program, options.next, "updater.")
    service = DevService(options.service, os.path.join(work, "service"))
    try:
        service.post("/__updates/package", package)
        service.post("/__updates/release", json.dumps(release).encode())
        service.post("/__updates/case", b"hold")
        against_service(options, checks, held, service, installed, public, package)
    finally:
        service.get("/__release")
        service.stop()


def against_service(options, checks, held, service, installed, public, package):
    port = inspector.free_loopback_port()
    endpoint = service.base + "/stable/{{target}}/{{arch}}/latest.json"
    command = [installed, "--update-endpoint", endpoint, "--update-key", public,
               "--trust-authority", service.authority]
    process = harness.start_program(command, options.log_path, port)
    held.append(process)
    window = harness.find_window(process, TITLE)
    page, _ = harness.open_page(port, process, PAGE_ADDRESS)
    try:
        state = wait_for_page(
            "the download to stop at the service's hold", page, process,
            lambda s: s["progressShown"] and s["progressValue"] == FIRST_PART)
        checks.expect(state["updateStatus"] == f"Baixando a versão {NEW_VERSION}…",
                      "the page says it downloads the new version", state["updateStatus"])
        checks.expect(state["progressMax"] == len(package),
                      "the progress bar counts to the package's length", state["progressMax"])
        harness.screenshot(window, "update-downloading", page)
        service.get("/__release")
        ready = f"Versão {NEW_VERSION} pronta. Reinicie quando terminar seu trabalho."
        state = wait_for_page("the update to be ready", page, process,
                              lambda s: s["updateStatus"] == ready or s["error"])
        checks.expect(state["updateStatus"] == ready, f"the page announces {ready!r}", state)
        checks.expect(not state["progressShown"], "the progress bar is gone", state)
        checks.expect(state["installShown"], "\"Reiniciar e atualizar\" is offered", state)
        harness.screenshot(window, "update-ready", page)
        with open(installed, "rb") as file:
            checks.expect(file.read() != package, "nothing is installed before the user asks")
        # Clicked after the evaluation has answered: the restart may end the program before an answer would.
        page.evaluate("setTimeout(() => document.getElementById('install').click()), true")
        after_click = wait_for("the program to restart, or the page to report why not",
                               lambda: "ended" if process.poll() is not None else page_error(page),
                               20)
        if after_click != "ended":
            raise Failure(f"the install failed: {page_state(page)!r}")
        try:
            code = process.wait(timeout=max(1, harness.seconds_left(20)))
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not restart: {page_state(page)!r}")
    finally:
        page.close()
    checks.expect(code == 0, "the old program ends with exit code 0 for its restart", code)
    with open(installed, "rb") as file:
        checks.expect(file.read() == package, "the program file is now the new version")

    pids = wait_for("the restarted program", lambda: running_from(installed) or None, 20)
    restarted = Adopted(pids[0])
    held.append(restarted)
    window = harness.find_window(restarted, TITLE)
    page, _ = harness.open_page(port, restarted, PAGE_ADDRESS)
    try:
        latest = "Você está usando a versão mais recente."
        state = wait_for_page("the new version's own update check", page, restarted,
                              lambda s: s["updateStatus"] == latest or s["error"])
        checks.expect(state["version"] == f"Sorvi {NEW_VERSION}", "the page shows the new version", state)
        checks.expect(state["updateStatus"] == latest, f"its check finds nothing newer: {latest!r}", state)
        answer = harness.bridge_call(page, "app_info")
        version = json.loads(answer.get("value") or "null") or {}
        checks.expect(version.get("version") == NEW_VERSION, f"app_info reports {NEW_VERSION}", answer)
    finally:
        page.close()
    harness.close_and_wait(checks, restarted, [window])


if __name__ == "__main__":
    harness.main("updater", 80, steps, needs=("next", "service"))

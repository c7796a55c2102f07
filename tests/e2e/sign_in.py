"""Signing in, end to end: the real program (its test form, which trusts the development service for this run) signs
in through a system browser of the run's own, keeps the session token in the session's keyring, opens the
workspace with the session cookie, opens it again from the stored token after a restart, and forgets the token once
the person has revoked this desktop on the service's devices page.

The run needs the service's host to lead to the development service on loopback, port 443: run.sh gives it a
network and a hosts file of its own for that (--service-origin). The system browser is fake_browser.sh, made the
default handler of https addresses in the throw-away home: it fetches the authorization page and answers its form
with "allow".
"""

import os
import re
import subprocess
import sys
import urllib.parse

import harness
import inspector
from dev_service import DevService
from harness import Failure, Seen, browser_addresses, wait_for

CONTROL_PAGE = "moldura://localhost/index.html"
SIGN_IN = "Entre na sua conta pelo navegador para abrir a Sorvi."
WAITING = "Autorize a conexão no navegador. Aguardando sua decisão…"
OPENED = "A Sorvi está aberta."
OPENED_AGAIN = "A Sorvi está aberta. Você pode voltar a ela ou conferir atualizações."

PAGE_STATE = """(() => {
  const shown = (element) => element.checkVisibility
    ? element.checkVisibility({ checkVisibilityCSS: true }) : element.getClientRects().length > 0;
  return {
    status: document.getElementById("status")?.textContent ?? null,
    error: document.getElementById("error")?.textContent ?? null,
    buttons: [...document.querySelectorAll("button")].filter(shown).map((b) => b.id),
  };
})()"""

SESSION_LINE = """(() => {
  const line = document.getElementById("session");
  return line ? { cookie: line.dataset.cookie, length: line.dataset.length } : null;
})()"""


def stored_token(identifier, origin):
    """The session token in the keyring, as another program finds it; None when none is stored."""
    found = subprocess.run(
        ["secret-tool", "lookup", "service", identifier, "username", origin], capture_output=True, text=True
    )
    return found.stdout if found.returncode == 0 else None


class Program:
    def __init__(self, process, port):
        self.process, self.port = process, port

    def page(self, address, timeout=20):
        page, _ = harness.open_page(self.port, self.process, address, timeout)
        return page

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=harness.seconds_left(10))
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 10 s of SIGTERM")


def wait_for_status(page, process, status):
    def probe():
        state = page.evaluate(PAGE_STATE)
        return state if state["status"] == status else Seen(state)

    return wait_for(f"the control page to read {status!r}", probe, 20, process)


def wait_for_log(service, description, predicate, process):
    def probe():
        entries = service.log()
        return entries if predicate(entries) else Seen(entries[-6:])

    return wait_for(description, probe, 20, process)


def requests_of(entries, method, path, cookie=None):
    return [
        e for e in entries if e["method"] == method and e["path"] == path and (cookie is None or e["cookie"] == cookie)
    ]


def check_workspace(checks, program, origin, when):
    workspace = program.page(origin + "/app")

    def probe():
        line = workspace.evaluate(SESSION_LINE)
        return line if line else Seen(line)

    line = wait_for(f"the workspace page's session line ({when})", probe, 20, program.process)
    checks.expect(
        line == {"cookie": "present", "length": "43"},
        f"the workspace shows the service's /app with a session cookie of 43 characters ({when})",
        line,
    )


def steps(options, checks, held):
    service = DevService(options.service, os.path.join(os.environ["TMPDIR"], "service"), port=443,
                         stderr=sys.stderr)
    try:
        run_against(options, checks, held, service)
    finally:
        service.stop()


def start(options, held, service):
    port = inspector.free_loopback_port()
    command = [options.program, "--service-folder", service.folder]
    # The service's host is reached directly, as loopback is; every other address meets the closed proxy.
    # Each start writes on in the log that the run's entry began.
    host = urllib.parse.urlsplit(options.service_origin).hostname
    process = harness.start_program(command, options.log_path, port, direct_hosts=[host])
    held.insert(0, process)
    return Program(process, port)


def run_against(options, checks, held, service):
    origin, identifier = options.service_origin, options.identifier
    browser_log = harness.install_browser(os.path.join(os.environ["TMPDIR"], "browser.log"), decision="allow",
                                          authority=service.authority)
    checks.expect(stored_token(identifier, origin) is None, "the keyring holds no session token at first")

    # First start: nothing stored, so the page offers the sign-in without asking the service.
    program = start(options, held, service)
    control = program.page(CONTROL_PAGE)
    state = wait_for_status(control, program.process, SIGN_IN)
    checks.expect("login" in state["buttons"], "the page offers “Entrar pelo navegador”", state["buttons"])
    checks.expect(
        not requests_of(service.log(), "GET", "/api/session"), "no session check reaches the service without a token"
    )

    if harness.screenshots_on():
        window = harness.find_window(program.process, "Sorvi")
        harness.screenshot(window, "sign-in", control)
    control.evaluate('document.getElementById("login").click()')
    if harness.screenshots_on():
        # The page polls every 4 seconds: the waiting state lasts at least until the first exchange.
        wait_for_status(control, program.process, WAITING)
        harness.screenshot(window, "sign-in-waiting", control)

    def decided():
        with open(browser_log) as log:
            lines = log.read().splitlines()
        return lines if "decided allow" in lines else Seen(lines)

    wait_for("the browser to allow the connection", decided, 20, program.process)
    opened = browser_addresses(browser_log)
    checks.expect(
        len(opened) == 1 and re.fullmatch(re.escape(origin) + r"/desktop/connect\?request=[0-9a-f]{32}", opened[0]),
        "the system browser is handed the service's authorization page once",
        opened,
    )

    def token_stored():
        token = stored_token(identifier, origin)
        return token if token else Seen(token)

    token = wait_for("the session token in the keyring", token_stored, 20, program.process)
    checks.expect(re.fullmatch(r"[A-Za-z0-9_-]{43}", token) is not None, "the keyring holds a token of 43 characters")
    wait_for_status(control, program.process, OPENED)
    entries = wait_for_log(
        service,
        "the workspace to load /app with the cookie",
        lambda e: requests_of(e, "GET", "/app", cookie=True),
        program.process,
    )
    checks.expect(
        len(requests_of(entries, "POST", "/api/desktop/start")) == 1, "one start request", entries
    )
    checks.expect(
        len(requests_of(entries, "POST", "/api/desktop/exchange")) >= 1, "the poll exchanged the verifier", entries
    )
    check_workspace(checks, program, origin, "after signing in")
    program.stop()
    held.remove(program.process)

    # Second start: the stored token opens the workspace again.
    before = len(service.log())
    program = start(options, held, service)
    control = program.page(CONTROL_PAGE)
    wait_for_status(control, program.process, OPENED_AGAIN)
    entries = wait_for_log(
        service,
        "the restarted workspace to load /app with the cookie",
        lambda e: requests_of(e[before:], "GET", "/app", cookie=True),
        program.process,
    )[before:]
    checks.expect(
        len(requests_of(entries, "GET", "/api/session", cookie=True)) == 1,
        "the restarted program checks the session once, with the cookie",
        entries,
    )
    checks.expect(
        len(requests_of(entries, "GET", "/app", cookie=True)) >= 1, "and loads /app with the cookie", entries
    )
    check_workspace(checks, program, origin, "after a restart")
    checks.expect(stored_token(identifier, origin) == token, "the keyring still holds the same token")

    # The person revokes this desktop on the service's devices page, in the browser: the next check forgets
    # the token and offers the sign-in again.
    status, devices = service.call("GET", "/desktop/devices")
    devices = devices.decode()
    connections = re.findall(r'class="connection" data-id="([0-9a-f]+)"', devices)
    checks.expect(status == 200 and len(connections) == 1, "the devices page lists this desktop", devices)
    form = urllib.parse.urlencode({"revoke": connections[0] if connections else ""}).encode()
    status, _ = service.call("POST", "/desktop/devices", form, "application/x-www-form-urlencoded")
    checks.expect(status == 303, "the devices page revokes it", status)
    control.evaluate('document.getElementById("continue").click()')
    state = wait_for_status(control, program.process, SIGN_IN)
    checks.expect("login" in state["buttons"], "the page offers “Entrar pelo navegador” again", state["buttons"])

    def token_gone():
        token = stored_token(identifier, origin)
        return True if token is None else Seen("still stored")

    harness.expect_eventually(
        checks,
        "the keyring no longer holds the session token",
        lambda: wait_for("the token to be deleted", token_gone, 10, program.process),
    )
    program.stop()
    held.remove(program.process)


if __name__ == "__main__":
    harness.main("sign-in", 110, steps, needs=("service", "service_origin", "identifier"))

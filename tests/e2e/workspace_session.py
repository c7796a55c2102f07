"""The workspace window and its close guard, end to end: the real program (sorvi_e2e_session opens the
workspace at start with a session token, as a stored session does) against tools/dev-service standing in for
the service at its own name, inside the network of workspace-session.sh where that name is a loopback address.
The desktop's default browser is a script of this run's own, found through the throw-away home's XDG folders
like any browser; it writes down every address it is given.
"""

import argparse
import json
import os
import secrets
import ssl
import stat
import subprocess
import urllib.parse
import urllib.request

import harness
import inspector
import windows
from harness import Failure, Seen, wait_for

CONTROL_ADDRESS = "moldura://localhost/index.html"
REFUSAL = "Abra links externos no navegador. Para entrar novamente, conclua seu trabalho e feche a janela da Sorvi."
WINDOW_STAYS_OPEN = "A janela continua aberta. Conclua a operação ou confira as alterações antes de fechar."
OTHER_SITE = "https://outside.example/from-workspace"


def install_browser(scratch):
    """The desktop's default handler for https: a script that appends each address to a file."""
    opened = os.path.join(scratch, "opened.txt")
    program = os.path.join(scratch, "test-browser")
    with open(program, "w") as script:
        script.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(program, stat.S_IRWXU)
    applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "test-browser.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
                    f"Exec={program} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    os.makedirs(os.environ["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as associations:
        associations.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                           "x-scheme-handler/http=test-browser.desktop\n")
    return opened


def browser_addresses(opened):
    if not os.path.exists(opened):
        return []
    with open(opened) as log:
        return log.read().splitlines()


class Service:
    """tools/dev-service on the service's own port, with its development authority."""

    def __init__(self, program, origin, folder):
        self.origin = origin
        port = urllib.parse.urlsplit(origin).port or 443
        self.process = subprocess.Popen(
            [program, "--port", str(port), "--folder", folder, "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        listening = self.process.stdout.readline().strip()
        authority = self.process.stdout.readline().strip()
        if not listening.startswith("listening ") or not authority.startswith("ca "):
            raise Failure(f"dev-service did not start: {listening!r} {authority!r}")
        self.certificate = os.path.join(folder, "server.pem")
        context = ssl.create_default_context(cafile=authority[3:])
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPSHandler(context=context), urllib.request.ProxyHandler({}))

    def get(self, path):
        with self.opener.open(self.origin + path, timeout=5) as answer:
            return answer.read().decode()

    def log(self):
        return [json.loads(line) for line in self.get("/__log").splitlines() if line]

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def role_windows(role):
    found = []
    for window in windows.root_children():
        try:
            output = subprocess.run(["xprop", "-id", str(window), "WM_WINDOW_ROLE"], capture_output=True,
                                    text=True).stdout
        except OSError:
            continue
        if f'= "{role}"' in output:
            found.append(window)
    return found


def viewable(window):
    try:
        return windows.attributes(window)["viewable"]
    except subprocess.CalledProcessError:
        return False


def click(page, window, element):
    """A real click of the pointer on the element, as a user gives it (a page's script cannot open a window
    without one)."""
    x, y, view_height = page.evaluate(
        f"(() => {{ const box = document.getElementById({json.dumps(element)}).getBoundingClientRect();"
        " return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2), window.innerHeight]; })()")
    # The web view sits below the window's menu bar, at the bottom of the window.
    y += windows.attributes(window)["height"] - view_height
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"], check=True,
                   capture_output=True)


def page_state(page, expression):
    try:
        return page.evaluate(expression)
    except inspector.InspectorError as failure:
        return Seen(str(failure))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--dev-service", required=True)
    parser.add_argument("--service-origin", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()

    harness.start_run(80)
    os.makedirs(options.artifacts, exist_ok=True)
    log_path = os.path.join(options.artifacts, "workspace-session.log")
    port = inspector.free_loopback_port()
    scratch = os.environ["TMPDIR"]
    origin = options.service_origin
    host = urllib.parse.urlsplit(origin).hostname

    def body(checks, held):
        opened = install_browser(scratch)
        folder = os.path.join(scratch, "service")
        os.makedirs(folder)
        service = Service(options.dev_service, origin, folder)
        try:
            against_service(checks, held, service, opened)
        finally:
            service.stop()

    def against_service(checks, held, service, opened):
        token = secrets.token_urlsafe(32)
        environment = harness.program_environment(port)
        # The service's host is loopback in this network: reached directly, like loopback itself.
        for name in ("no_proxy", "NO_PROXY"):
            environment[name] = f"{harness.DIRECT},{host}"
        with open(log_path, "w") as log:
            process = subprocess.Popen(
                [options.program, "--session-token", token, "--trust-certificate", service.certificate],
                env=environment, stdout=log, stderr=subprocess.STDOUT)
        held.append(process)

        app_page = origin + "/app"
        workspace_page, _ = harness.open_page(port, process, app_page)
        control_page, _ = harness.open_page(port, process, CONTROL_ADDRESS)

        def on(page, expression, expected, description, timeout=20):
            def probe():
                state = page_state(page, expression)
                return True if state == expected else Seen(state)
            harness.expect_eventually(checks, description, lambda: wait_for(description, probe, timeout, process))

        def clear_control_error():
            control_page.evaluate("document.getElementById('error').textContent = '', true")

        # The session: the cookie went in before the first request for the application page.
        on(workspace_page, "document.readyState === 'complete' && document.getElementById('session')?.dataset.cookie",
           "present", "the application page got the session cookie")
        checks.expect(workspace_page.evaluate("document.getElementById('session').dataset.length") == "43",
                      "the cookie's value is the 43-character token")
        service_log = [entry for entry in service.log() if entry["path"] == "/app"]
        checks.expect(bool(service_log) and service_log[0]["cookie"] is True,
                      "the first request for /app carries the cookie", service_log)

        # The windows: the workspace as built, the control window hidden behind it.
        workspace = wait_for("the workspace window", lambda: ([w for w in role_windows("workspace") if viewable(w)]
                                                                or [None])[0], 20, process)
        control = wait_for("the control window", lambda: (role_windows("control") or [None])[0], 20, process)
        size = windows.attributes(workspace)
        checks.expect((size["width"], size["height"]) == (1200, 820), "the workspace is 1200 × 820", size)
        checks.expect(windows.minimum_size(workspace) == (760, 560), "the workspace is at least 760 × 560",
                      windows.minimum_size(workspace))
        checks.expect(windows.title(workspace) == "Sorvi", "the workspace is titled Sorvi", windows.title(workspace))
        checks.expect(not viewable(control), "the control window is hidden while the workspace is open")

        # A link to another site goes to the system browser; the workspace stays where it is.
        workspace_page.evaluate("document.getElementById('other-site').click(), true")
        harness.expect_eventually(checks, "a link to another site reaches the system browser", lambda: wait_for(
            "the system browser", lambda: True if OTHER_SITE in browser_addresses(opened)
            else Seen(browser_addresses(opened)), 20, process))
        checks.expect(workspace_page.evaluate("location.href") == app_page, "the workspace stays on /app")

        # Every permission request is denied without asking.
        location = workspace_page.evaluate_promise(
            "new Promise((done) => navigator.geolocation.getCurrentPosition("
            "() => done('granted'), (error) => done('denied:' + error.code)))", timeout=10)
        checks.expect(location == "denied:1", "a geolocation request is denied", location)

        # window.open of a document opens it in a window of the engine's own, without the workspace's script.
        document = origin + "/api/tax-dec?year=2025"
        click(workspace_page, workspace, "open-document")
        document_page, _ = harness.open_page(port, process, document)
        on(document_page, "document.readyState === 'complete' && document.getElementById('document')?.dataset.path",
           "/api/tax-dec", "window.open of a document endpoint opens an engine window on it")
        checks.expect(document_page.evaluate("typeof window.SorviDesktop") == "undefined",
                      "the engine's window has no page script of the workspace")
        document_page.close()

        # The update notice: one button on the current page and on each page that finishes loading after.
        answer = harness.bridge_call(control_page, "announce_update")
        checks.expect(answer.get("ok") is True, "announce_update answers", answer)
        buttons = "document.querySelectorAll('#sorvi-desktop-update').length"
        on(workspace_page, buttons, 1, "the open page shows one update button")
        workspace_page.evaluate("document.getElementById('devices-link').click(), true")
        on(workspace_page, f"location.pathname === '/desktop/devices' && document.readyState === 'complete' && {buttons}",
           1, "the next page shows one update button once loaded")
        checks.expect(not viewable(control), "the control window is still hidden")
        workspace_page.evaluate("document.getElementById('sorvi-desktop-update').click(), true")
        harness.expect_eventually(checks, "the update button brings the control window forward", lambda: wait_for(
            "the control window", lambda: True if viewable(control) else None, 20, process))

        workspace_page.evaluate("document.getElementById('app-link').click(), true")
        on(workspace_page, "location.pathname === '/app' && document.readyState === 'complete'", True,
           "back on the application page")

        # A download from elsewhere never starts; the service's own, asked for after it, arrives. (The foreign
        # one is also a refused address, which brings the control window forward: it goes after the update
        # notice's check of that.)
        workspace_page.evaluate("document.getElementById('foreign-download').click(), true")
        workspace_page.evaluate("document.getElementById('export-download').click(), true")

        def downloaded():
            names = [name for _, _, files in os.walk(os.environ["HOME"]) for name in files]
            return names if "exportacao.csv" in names else Seen(names)
        names = wait_for("the service's download", downloaded, 20, process)
        checks.expect("fora.csv" not in names and not any(n.endswith(".csv") and n != "exportacao.csv" for n in names),
                      "the download from another origin never started", names)

        # A refused address puts the refusal on the control page.
        clear_control_error()
        workspace_page.evaluate(f"location.href = {json.dumps(origin + '/conta')}, true")
        on(control_page, "document.getElementById('error').textContent", REFUSAL,
           "a refused address puts the refusal on the control page")
        checks.expect(workspace_page.evaluate("location.pathname") == "/app", "the refused address did not load")

        # Closing the workspace asks the page. A write under way: busy.
        workspace_page.evaluate("document.getElementById('pending-post').click(), true")
        harness.expect_eventually(checks, "the page's write is held by the service", lambda: wait_for(
            "the held write", lambda: True if service.get("/__held").strip() == "1" else None, 20, process))
        clear_control_error()
        windows.request_close(workspace)
        on(control_page, "document.getElementById('error').textContent", WINDOW_STAYS_OPEN,
           "a close while a write is under way is refused with the sentence")
        checks.expect(viewable(workspace), "the workspace stays open while busy")
        service.get("/__release")
        on(workspace_page, "document.body.dataset.pending", "settled", "the held write settles")
        workspace_page.evaluate("document.getElementById('pending-post').checked = false, true")
        # Ctrl+Q asks the page the same way: a page busy by its own hook refuses, and a refused quit shows nothing
        # and only brings the control window forward. The hook counts the questions, so the run knows it was asked.
        clear_control_error()
        workspace_page.evaluate("window.quitAsked = 0, window.workspaceBusy = () => (window.quitAsked++, true), true")
        windows.press_keys(workspace, "ctrl+q")
        on(workspace_page, "window.quitAsked > 0", True, "Ctrl+Q asks the page")
        checks.expect(process.poll() is None and viewable(workspace), "the program and its workspace stay after Ctrl+Q")
        checks.expect(viewable(control), "the control window comes forward after the refused quit")
        checks.expect(page_state(control_page, "document.getElementById('error').textContent") == "",
                      "a refused quit shows nothing on the control page")
        workspace_page.evaluate("delete window.workspaceBusy, true")

        # Unsaved changes and a declined dialog: cancel. The dialog holds the page, so Escape is pressed until
        # the answer has come.
        workspace_page.evaluate("document.getElementById('beforeunload').click(), true")
        clear_control_error()
        windows.request_close(workspace)

        def declined():
            subprocess.run(["xdotool", "windowfocus", str(workspace), "key", "Escape"], capture_output=True)
            state = page_state(control_page, "document.getElementById('error').textContent")
            return True if state == WINDOW_STAYS_OPEN else Seen(state)
        harness.expect_eventually(checks, "a close with unsaved changes and a declined dialog is refused",
                                  lambda: wait_for("the declined close", declined, 30, process))
        checks.expect(viewable(workspace), "the workspace stays open after the declined dialog")

        # Nothing holds the page: allow. The window goes, the control window is back, the program goes on.
        workspace_page.evaluate("document.getElementById('beforeunload').click(), true")
        windows.request_close(workspace)
        harness.expect_eventually(checks, "an allowed close takes the workspace window away", lambda: wait_for(
            "the workspace to go", lambda: True if not role_windows("workspace") else None, 20, process))
        checks.expect(viewable(control), "the control window is shown after the workspace went")
        checks.expect(process.poll() is None, "the program goes on with the control window")
        workspace_page.close()
        control_page.close()

        harness.close_and_wait(checks, process, [control])

    return harness.run("workspace-session", log_path, body)


if __name__ == "__main__":
    raise SystemExit(main())

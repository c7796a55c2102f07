"""The workspace window and its close guard, end to end: the real program (sorvi_e2e_session opens the
workspace at start with a session token, as a stored session does) against tools/dev-service standing in for
the service at its own name, inside the network run.sh gives it, where that name is a loopback address.
The desktop's default browser is the runs' fake_browser.sh, found through the throw-away home's XDG folders like
any browser; it writes down every address it is given.

One road a run (--road):
- close: the workspace's guards (cookie, links, permissions, new windows, the update notice, downloads, refused
  addresses), then closing it with each answer the page's own hooks give: busy (a write, a module's isBusy, the
  page's workspaceBusy), cancel (a module's unsaved content, a beforeunload listener, the dialog declined), no
  answer within the minute (the dialog left open), and allow;
- quit: "Sair da Sorvi" from the menu and Ctrl+Q while the workspace is open, refused while the page is busy and
  ending the program with 0 when nothing holds it;
- update: an update found and downloaded while the workspace is open, announced in it, refused by a busy page
  and then installed, the program restarting into the new version (--next), which opens the workspace again.

The dev-service's /app page counts on its body how often each hook was called (data-calls-*), so the run knows
which of them the desktop consulted.
"""

import json
import os
import secrets
import subprocess
import urllib.parse

import harness
import inspector
import menubar
import updater
import windows
from dev_service import DevService
from harness import Failure, Seen, browser_addresses, wait_for

CONTROL_ADDRESS = "moldura://localhost/index.html"
TITLE = "Sorvi"
REFUSAL = "Abra links externos no navegador. Para entrar novamente, conclua seu trabalho e feche a janela da Sorvi."
WINDOW_STAYS_OPEN = "A janela continua aberta. Conclua a operação ou confira as alterações antes de fechar."
BUSY = "Aguarde a operação em andamento antes de fechar ou atualizar."
OTHER_SITE = "https://outside.example/from-workspace"
QUIT_ITEM = "Sair da Sorvi"
NEW_VERSION = updater.NEW_VERSION
UPDATE_READY = f"Versão {NEW_VERSION} pronta. Reinicie quando terminar seu trabalho."
UPDATE_NOT_DONE = "A atualização não foi concluída. Confira a janela da Sorvi antes de tentar novamente."
CONTROL_ERROR = "document.getElementById('error').textContent"
# The close challenge waits a minute for the page; the run waits a little longer for its sentence.
NO_ANSWER_WAIT = 75
RUN_SECONDS = {"close": 170, "quit": 80, "update": 100}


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


class Workspace:
    """One start of the program with its workspace open on the service's application page: its process, both
    windows and both pages, and the page's switches and hook counters."""

    def __init__(self, checks, held, options, service, port, command):
        self.checks, self.service, self.port = checks, service, port
        self.token = secrets.token_urlsafe(32)
        # The service's host is loopback in this network: reached directly, like loopback itself.
        host = urllib.parse.urlsplit(service.origin).hostname
        self.process = harness.start_program(
            [*command, "--session-token", self.token, "--trust-certificate", service.certificate], options.log_path,
            port, direct_hosts=[host])
        held.append(self.process)
        self.attach(self.process)

    def attach(self, process):
        """Finds the pages and windows of the program (also of one that a restart started)."""
        self.process = process
        self.app_page = self.service.origin + "/app"
        self.page, _ = harness.open_page(self.port, process, self.app_page)
        self.control_page, _ = harness.open_page(self.port, process, CONTROL_ADDRESS)
        self.on(self.page, "document.readyState === 'complete' && document.getElementById('session')?.dataset.cookie",
                "present", "the application page got the session cookie")
        self.window = wait_for("the workspace window",
                               lambda: ([w for w in role_windows("workspace") if windows.viewable(w)] or [None])[0],
                               20, process)
        self.control = wait_for("the control window", lambda: (role_windows("control") or [None])[0], 20, process)

    def close_pages(self):
        self.page.close()
        self.control_page.close()

    def on(self, page, expression, expected, description, timeout=20):
        def probe():
            state = page_state(page, expression)
            return True if state == expected else Seen(state)
        harness.expect_eventually(self.checks, description,
                                  lambda: wait_for(description, probe, timeout, self.process))

    def wait(self, description, probe, timeout=20):
        harness.expect_eventually(self.checks, description,
                                  lambda: wait_for(description, probe, timeout, self.process))

    def clear_control_error(self):
        self.control_page.evaluate(f"{CONTROL_ERROR} = '', true")

    def control_error(self):
        return page_state(self.control_page, CONTROL_ERROR)

    def switch(self, element, on):
        """Turns a switch of the page on or off as a click does (its change listener runs)."""
        self.page.evaluate(f"(() => {{ const box = document.getElementById({json.dumps(element)});"
                           f" if (box.checked !== {json.dumps(on)}) box.click(); return box.checked; }})()")

    def type_text(self, element, text):
        """Puts the text into a field as typing does (its input listeners run)."""
        self.page.evaluate(f"(() => {{ const field = document.getElementById({json.dumps(element)});"
                           f" field.value = {json.dumps(text)};"
                           " field.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")

    def calls(self, hook):
        """How often the page's hook was called so far (data-calls-HOOK on the body)."""
        name = "calls" + hook[0].upper() + hook[1:]
        return int(self.page.evaluate(f"document.body.dataset[{json.dumps(name)}] ?? '0'"))

    def refused_close(self, description):
        """Asks the workspace to close and expects the refusal sentence on the control page, the window kept."""
        self.clear_control_error()
        windows.request_close(self.window)
        self.on(self.control_page, CONTROL_ERROR, WINDOW_STAYS_OPEN, description)
        self.checks.expect(windows.viewable(self.window), "the workspace stays open")

    def declined_close(self, description, picture_name=None):
        """Asks the workspace to close while the page holds unsaved work: the page's dialog opens and is declined
        with Escape (pressed until the answer has come: the dialog holds the page, which cannot be asked)."""
        before = harness.picture(self.window)
        self.clear_control_error()
        windows.request_close(self.window)
        if picture_name:
            harness.screenshot(self.window, picture_name, differs_from=before)

        def declined():
            subprocess.run(["xdotool", "windowfocus", str(self.window), "key", "Escape"], capture_output=True)
            state = self.control_error()
            return True if state == WINDOW_STAYS_OPEN else Seen(state)
        self.wait(description, declined, 30)
        self.checks.expect(windows.viewable(self.window), "the workspace stays open after the declined dialog")

    def allowed_close(self):
        windows.request_close(self.window)
        self.wait("an allowed close takes the workspace window away",
                  lambda: True if not role_windows("workspace") else None)
        self.checks.expect(windows.viewable(self.control), "the control window is shown after the workspace went")
        self.checks.expect(self.process.poll() is None, "the program goes on with the control window")


def close_road(checks, w, service, opened):
    origin = service.origin
    checks.expect(w.page.evaluate("document.getElementById('session').dataset.length") == "43",
                  "the cookie's value is the 43-character token")
    service_log = [entry for entry in service.log() if entry["path"] == "/app"]
    checks.expect(bool(service_log) and service_log[0]["cookie"] is True,
                  "the first request for /app carries the cookie", service_log)

    # The windows: the workspace as built, the control window hidden behind it.
    size = windows.attributes(w.window)
    checks.expect((size["width"], size["height"]) == (1200, 820), "the workspace is 1200 × 820", size)
    checks.expect(windows.minimum_size(w.window) == (760, 560), "the workspace is at least 760 × 560",
                  windows.minimum_size(w.window))
    checks.expect(windows.title(w.window) == TITLE, "the workspace is titled Sorvi", windows.title(w.window))
    checks.expect(not windows.viewable(w.control), "the control window is hidden while the workspace is open")
    harness.screenshot(w.window, "workspace", w.page)

    # A link to another site goes to the system browser; the workspace stays where it is.
    w.page.evaluate("document.getElementById('other-site').click(), true")
    w.wait("a link to another site reaches the system browser",
           lambda: True if OTHER_SITE in browser_addresses(opened) else Seen(browser_addresses(opened)))
    checks.expect(w.page.evaluate("location.href") == w.app_page, "the workspace stays on /app")

    # Every permission request is denied without asking.
    location = w.page.evaluate_promise(
        "new Promise((done) => navigator.geolocation.getCurrentPosition("
        "() => done('granted'), (error) => done('denied:' + error.code)))", timeout=10)
    checks.expect(location == "denied:1", "a geolocation request is denied", location)

    # window.open of a document opens it in a window of the engine's own, without the workspace's script.
    document = origin + "/api/tax-dec?year=2025"
    click(w.page, w.window, "open-document")
    document_page, _ = harness.open_page(w.port, w.process, document)
    w.on(document_page, "document.readyState === 'complete' && document.getElementById('document')?.dataset.path",
         "/api/tax-dec", "window.open of a document endpoint opens an engine window on it")
    checks.expect(document_page.evaluate("typeof window.SorviDesktop") == "undefined",
                  "the engine's window has no page script of the workspace")
    document_page.close()

    # The update notice: one button on the current page and on each page that finishes loading after.
    answer = harness.bridge_call(w.control_page, "announce_update")
    checks.expect(answer.get("ok") is True, "announce_update answers", answer)
    buttons = "document.querySelectorAll('#sorvi-desktop-update').length"
    w.on(w.page, buttons, 1, "the open page shows one update button")
    w.page.evaluate("document.getElementById('devices-link').click(), true")
    w.on(w.page, f"location.pathname === '/desktop/devices' && document.readyState === 'complete' && {buttons}",
         1, "the next page shows one update button once loaded")
    checks.expect(not windows.viewable(w.control), "the control window is still hidden")
    w.page.evaluate("document.getElementById('sorvi-desktop-update').click(), true")
    w.wait("the update button brings the control window forward", lambda: True if windows.viewable(w.control) else None)

    w.page.evaluate("document.getElementById('app-link').click(), true")
    w.on(w.page, "location.pathname === '/app' && document.readyState === 'complete'", True,
         "back on the application page")

    # A download from elsewhere never starts; the service's own, asked for after it, arrives. (The foreign
    # one is also a refused address, which brings the control window forward: it goes after the update
    # notice's check of that.)
    w.page.evaluate("document.getElementById('foreign-download').click(), true")
    w.page.evaluate("document.getElementById('export-download').click(), true")

    def downloaded():
        names = [name for _, _, files in os.walk(os.environ["HOME"]) for name in files]
        return names if "exportacao.csv" in names else Seen(names)
    names = wait_for("the service's download", downloaded, 20, w.process)
    checks.expect("fora.csv" not in names and not any(n.endswith(".csv") and n != "exportacao.csv" for n in names),
                  "the download from another origin never started", names)

    # A refused address puts the refusal on the control page.
    w.clear_control_error()
    w.page.evaluate(f"location.href = {json.dumps(origin + '/conta')}, true")
    w.on(w.control_page, CONTROL_ERROR, REFUSAL, "a refused address puts the refusal on the control page")
    checks.expect(w.page.evaluate("location.pathname") == "/app", "the refused address did not load")

    # A page of the engine's own making is refused in the window too, which keeps its page and its state.
    w.clear_control_error()
    w.page.evaluate("window.sorviMark = 'sim', location.href = 'about:blank', true")
    w.on(w.control_page, CONTROL_ERROR, REFUSAL, "about:blank in the workspace puts the refusal on the control page")
    w.on(w.page, "[location.pathname, window.sorviMark]", ["/app", "sim"],
         "the workspace keeps its page over about:blank")

    # A frame's page of the engine's own making loads in the frame, without a word on the control page.
    w.clear_control_error()
    w.page.evaluate("(() => { const frame = document.createElement('iframe'); frame.id = 'e2e-frame';"
                    " frame.onload = () => { frame.dataset.loads = String(Number(frame.dataset.loads || 0) + 1);"
                    " if (frame.dataset.loads === '1') frame.contentWindow.location.href = 'data:text/html,quadro'; };"
                    " document.body.append(frame); return true; })()")
    w.on(w.page, "document.getElementById('e2e-frame').dataset.loads", "2", "the frame loads its data: page")
    checks.expect(w.control_error() == "", "a frame's data: page puts nothing on the control page", w.control_error())
    checks.expect(w.page.evaluate("[location.pathname, window.sorviMark]") == ["/app", "sim"],
                  "the workspace keeps its page while its frame navigates")
    w.page.evaluate("document.getElementById('e2e-frame').remove(), true")

    close_answers(checks, w, service)


def close_answers(checks, w, service):
    """Closing the workspace asks the page; each answer its hooks give."""
    # A write under way: busy.
    w.switch("pending-post", True)
    w.wait("the page's write is held by the service",
           lambda: True if service.get("/__held").strip() == "1" else None)
    w.refused_close("a close while a write is under way is refused with the sentence")
    harness.screenshot(w.control, "close-refused", w.control_page)
    service.get("/__release")
    w.on(w.page, "document.body.dataset.pending", "settled", "the held write settles")
    w.switch("pending-post", False)

    # Busy by a module's isBusy, then by the page's workspaceBusy: neither asks for the draft or the dialog.
    for switch, hook, description in (("import-running", "isBusy", "a module's isBusy"),
                                      ("upload-running", "workspaceBusy", "the page's workspaceBusy")):
        w.switch(switch, True)
        asked, drafts = w.calls(hook), w.calls("captureDraft")
        w.refused_close(f"a close while {description} says busy is refused with the sentence")
        checks.expect(w.calls(hook) > asked, f"the close asked {description}", (asked, w.calls(hook)))
        checks.expect(w.calls("captureDraft") == drafts, "a busy page is not asked for the assistant's draft")
        w.switch(switch, False)

    # A note not sent yet (the documents module's hasUnsavedContent) and a declined dialog: cancel. The
    # assistant is asked for its draft first, and keeps it.
    draft = "Quanto paguei de imposto em 2025?"
    note = "Conferir o recibo de março"
    w.type_text("assistant-draft", draft)
    w.type_text("note-text", note)
    drafts, unsaved = w.calls("captureDraft"), w.calls("hasUnsavedContent")
    w.declined_close("a close with a note not sent and a declined dialog is refused", "close-dialog")
    checks.expect(w.calls("captureDraft") == drafts + 1, "the close asked the assistant for its draft once",
                  (drafts, w.calls("captureDraft")))
    checks.expect(w.page.evaluate("sessionStorage.getItem('sorvi-assistant-draft')") == draft,
                  "the assistant kept its draft", w.page.evaluate("sessionStorage.getItem('sorvi-assistant-draft')"))
    checks.expect(w.calls("hasUnsavedContent") > unsaved, "the close asked the modules for unsaved content")
    checks.expect(w.page.evaluate("document.getElementById('note-text').value") == note,
                  "the note is still there after the declined dialog")
    w.page.evaluate("document.getElementById('note-send').click(), true")

    # A message not sent yet, which the page guards with a beforeunload listener: cancel, and no module is asked.
    message = "Olá, preciso de ajuda"
    w.type_text("message-text", message)
    unsaved = w.calls("hasUnsavedContent")
    w.declined_close("a close with a message not sent (beforeunload) and a declined dialog is refused")
    checks.expect(w.calls("hasUnsavedContent") == unsaved, "a cancelled beforeunload asks no module")
    checks.expect(w.page.evaluate("document.getElementById('message-text').value") == message,
                  "the message is still there after the declined dialog")

    no_answer(checks, w)

    # The message still not sent, and the dialog confirmed this time (Return, as in the late answer above):
    # allow. The window goes, the control window is back, the program goes on. (An allow without a dialog ends
    # the quit and update roads.)
    checks.expect(w.page.evaluate("document.getElementById('message-text').value") == message,
                  "the message is still not sent")
    windows.request_close(w.window)

    def confirmed():
        subprocess.run(["xdotool", "windowfocus", str(w.window), "key", "Return"], capture_output=True)
        return True if not role_windows("workspace") else None
    w.wait("a close with the dialog confirmed takes the workspace window away", confirmed)
    checks.expect(windows.viewable(w.control), "the control window is shown after the workspace went")
    checks.expect(w.process.poll() is None, "the program goes on with the control window")


def no_answer(checks, w):
    """The dialog left open: after the minute the shell gives up with the sentence and the window stays. The dialog
    then confirmed sends a late "allow", which changes nothing; a later close is asked afresh."""
    w.clear_control_error()
    windows.request_close(w.window)
    w.on(w.control_page, CONTROL_ERROR, WINDOW_STAYS_OPEN,
         "a close left unanswered for a minute ends with the sentence", timeout=NO_ANSWER_WAIT)
    checks.expect(windows.viewable(w.window) and w.process.poll() is None,
                  "the workspace stays after the unanswered close")
    # The sentence came while the dialog still held the page, so it is the program's time-out and not an answer of
    # the page's: a page held by a dialog cannot be asked.
    try:
        w.page.evaluate("true", timeout=1)
        held_by_dialog = False
    except inspector.InspectorError:
        held_by_dialog = True
    checks.expect(held_by_dialog, "the dialog still holds the page when the unanswered close gives up")

    def confirmed():
        # Return confirms the dialog, and the page answers "allow" late. While the dialog holds the page, the page
        # cannot be asked: an evaluation that is answered says the dialog has gone.
        subprocess.run(["xdotool", "windowfocus", str(w.window), "key", "Return"], capture_output=True)
        try:
            return w.page.evaluate("true", timeout=1)
        except inspector.InspectorError as failure:
            return Seen(str(failure))
    w.wait("the dialog left open is confirmed late", confirmed)
    # Asked again, the page answers at once: the sentence it sends for a busy page proves the late "allow" was
    # dropped, since the workspace is still there once that answer came.
    w.switch("upload-running", True)
    w.refused_close("a close after the late answer is asked afresh and refused while busy")
    w.switch("upload-running", False)


def quit_road(checks, held, options, service, port):
    # The menu's quit and Ctrl+Q on a busy page: refused, the program stays, the control window comes forward, and
    # nothing is shown.
    w = Workspace(checks, held, options, service, port, [options.program])
    for switch, hook, how, quit in (
            ("upload-running", "workspaceBusy", f"{QUIT_ITEM!r} from the menu",
             lambda: menubar.choose(w.process.pid, TITLE, QUIT_ITEM)),
            ("import-running", "isBusy", "Ctrl+Q", lambda: windows.press_keys(w.window, "ctrl+q") or True)):
        if windows.viewable(w.control):
            windows.request_close(w.control)  # only hides it while the workspace exists
            w.wait("the control window is hidden", lambda: True if not windows.viewable(w.control) else None)
        w.switch(switch, True)
        w.clear_control_error()
        asked = w.calls(hook)
        if not quit():
            raise Failure(f"the menu holds no item {QUIT_ITEM!r} that takes its action")
        w.wait(f"{how} on a busy page brings the control window forward",
               lambda: True if windows.viewable(w.control) else None)
        checks.expect(w.calls(hook) > asked, f"{how} asked the page's {hook}", (asked, w.calls(hook)))
        checks.expect(w.process.poll() is None and windows.viewable(w.window),
                      f"the program and its workspace stay after {how}")
        checks.expect(w.control_error() == "", f"a refused quit ({how}) shows nothing on the control page",
                      w.control_error())
        w.switch(switch, False)

    # Nothing holds the page: the menu's quit ends the program with 0.
    w.close_pages()
    harness.end_and_wait(checks, w.process, lambda: menubar.choose(w.process.pid, TITLE, QUIT_ITEM),
                         f"{QUIT_ITEM!r} with nothing holding the page ends the program with exit code 0")

    # And so does Ctrl+Q, in a second start.
    w = Workspace(checks, held, options, service, port, [options.program])
    w.close_pages()
    harness.end_and_wait(checks, w.process, lambda: windows.press_keys(w.window, "ctrl+q"),
                         "Ctrl+Q with nothing holding the page ends the program with exit code 0")


def update_road(checks, held, options, service, port):
    """The program is a copy in a folder of the run, so that the update replaces the copy; the new version is
    sorvi_e2e_session_next, signed for the run. The run is the subreaper of what it starts, so the restarted
    program, whose parent ends, becomes its child."""
    updater.become_subreaper()
    _, installed, public, package, release = updater.prepare_release(options.program, options.next, "update.")
    service.post("/__updates/package", package)
    service.post("/__updates/release", json.dumps(release).encode())

    endpoint = service.origin + "/stable/{{target}}/{{arch}}/latest.json"
    command = [installed, "--update-endpoint", endpoint, "--update-key", public, "--trust-authority",
               service.authority]
    w = Workspace(checks, held, options, service, port, command)
    update_status = "document.getElementById('update-status').textContent"
    install_offered = "!document.getElementById('install').hidden && !document.getElementById('install').disabled"

    # Found and downloaded at start, announced in the open workspace.
    w.on(w.control_page, update_status, UPDATE_READY, "the update found at start is downloaded", timeout=40)
    w.on(w.page, "document.querySelectorAll('#sorvi-desktop-update').length", 1,
         "the workspace shows the update button")
    harness.screenshot(w.window, "workspace-update-button", w.page)
    checks.expect(not windows.viewable(w.control), "the control window stays hidden while the workspace is open")
    w.page.evaluate("document.getElementById('sorvi-desktop-update').click(), true")
    w.wait("the update button brings the control window forward", lambda: True if windows.viewable(w.control) else None)
    w.on(w.control_page, install_offered, True, "\"Reiniciar e atualizar\" is offered")
    harness.screenshot(w.control, "update-ready-with-workspace", w.control_page)

    # A busy page refuses the restart: the command's error on the control page, nothing installed.
    w.switch("upload-running", True)
    asked = w.calls("workspaceBusy")
    w.clear_control_error()
    w.control_page.evaluate("document.getElementById('install').click(), true")
    w.on(w.control_page, CONTROL_ERROR, BUSY, "a busy page refuses the restart with the command's error")
    checks.expect(w.calls("workspaceBusy") > asked, "the restart asked the page first")
    checks.expect(page_state(w.control_page, update_status) == UPDATE_NOT_DONE,
                  "the control page says the update was not done", page_state(w.control_page, update_status))
    w.on(w.control_page, install_offered, True, "\"Reiniciar e atualizar\" is offered again")
    checks.expect(w.process.poll() is None and windows.viewable(w.window), "the program and its workspace stay")
    with open(installed, "rb") as file:
        checks.expect(file.read() != package, "nothing is installed after the refusal")
    if harness.screenshots_on():
        w.control_page.evaluate("document.getElementById('error').scrollIntoView({ block: 'end' }), true")
    harness.screenshot(w.control, "update-refused", w.control_page)

    # Nothing holds the page: the workspace goes, the update is installed and the new version starts.
    w.switch("upload-running", False)
    # Clicked after the evaluation has answered: the restart may end the program before an answer would.
    w.control_page.evaluate("setTimeout(() => document.getElementById('install').click()), true")
    old = w.process
    try:
        code = old.wait(timeout=max(1, harness.seconds_left(30)))
    except subprocess.TimeoutExpired:
        raise Failure(f"the program did not restart: {page_state(w.control_page, CONTROL_ERROR)!r}")
    w.close_pages()
    checks.expect(code == 0, "the old program ends with exit code 0 for its restart", code)
    with open(installed, "rb") as file:
        checks.expect(file.read() == package, "the program file is now the new version")
    pids = wait_for("the restarted program", lambda: updater.running_from(installed) or None, 20)
    restarted = updater.Adopted(pids[0])
    held.append(restarted)
    w.attach(restarted)
    checks.expect(True, "the new version opens the workspace again")
    answer = harness.bridge_call(w.control_page, "app_info")
    version = json.loads(answer.get("value") or "null") or {}
    checks.expect(version.get("version") == NEW_VERSION, f"the new version's app_info reports {NEW_VERSION}", answer)
    w.allowed_close()
    w.close_pages()
    harness.close_and_wait(checks, restarted, [w.control])


def steps(options, checks, held):
    port = inspector.free_loopback_port()
    scratch = os.environ["TMPDIR"]
    opened = harness.install_browser(os.path.join(scratch, "opened.txt"))
    folder = os.path.join(scratch, "service")
    os.makedirs(folder)
    service = DevService(options.service, folder, origin=options.service_origin)
    try:
        if options.road == "close":
            w = Workspace(checks, held, options, service, port, [options.program])
            close_road(checks, w, service, opened)
            w.close_pages()
            harness.close_and_wait(checks, w.process, [w.control])
        elif options.road == "quit":
            quit_road(checks, held, options, service, port)
        else:
            update_road(checks, held, options, service, port)
    finally:
        service.stop()


def main():
    # The first road is the default; the update road needs the new version besides.
    options = harness.options(needs=("service", "service_origin"),
                              roads={"close": (), "quit": (), "update": ("next",)})
    name = "workspace-session" if options.road == "close" else f"workspace-{options.road}"
    harness.main(name, RUN_SECONDS[options.road], steps, given=options)


if __name__ == "__main__":
    main()

"""The page bridge's refusals for a page outside the control window, end to end: starts sorvi_e2e_workspace (the
real program's start-up with a window `workspace` added, on a page of a loopback HTTPS server that this script
serves) in the session run.sh gives it, and calls commands through the bridge from inside each page.

The server's certificate is signed by a certificate authority made for the run with openssl; the program is told
to accept that one server certificate for 127.0.0.1, as the GTK backend's tests do: WebKit's per-host exception
compares the certificate the server presents, so naming the authority instead would not do.
"""

import http.server
import json
import os
import ssl
import subprocess
import tempfile
import threading
import urllib.request

import harness
from harness import Failure, Seen, wait_for

CONTROL_ADDRESS = "moldura://localhost/index.html"
WORKSPACE_PAGE = (
    b'<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Sorvi (loopback)</title></head>'
    b'<body><p id="served">workspace</p></body></html>'
)
BLANK_ADDRESS = "moldura://localhost/blank.html"
BELONGS_TO_CONTROL_WINDOW = "Esta operação pertence à janela local da Sorvi."

# What a page of the workspace window is refused, and by what: the program's own command by its guard, a plugin
# command by the access test before any handler runs. The window's label alone decides it: the same holds once
# the window shows a page of the local application origin.
WORKSPACE_REFUSALS = [
    ("app_info", {}, BELONGS_TO_CONTROL_WINDOW),
    (
        "plugin:event|listen",
        {"event": "workspace-access", "target": {"kind": "Any"}, "handler": 1},
        "Command plugin:event|listen not allowed by ACL",
    ),
]


def openssl(*arguments, folder):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)


def make_certificates(folder):
    """A certificate authority and a server certificate for 127.0.0.1 signed by it; returns the paths of the
    authority's certificate, the server's chain (its certificate, then the authority's), its key and its own
    certificate."""
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Sorvi end-to-end test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            folder=folder)
    openssl("req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", folder=folder)
    with open(os.path.join(folder, "server.ext"), "w") as extensions:
        extensions.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext", folder=folder)
    chain = os.path.join(folder, "chain.pem")
    with open(chain, "w") as out:
        for name in ("server.pem", "ca.pem"):
            with open(os.path.join(folder, name)) as part:
                out.write(part.read())
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    return path("ca.pem"), chain, path("server.key"), path("server.pem")


class WorkspacePage(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        WorkspacePage.requests.append(self.path)
        if self.path == "/app":
            body, status = WORKSPACE_PAGE, 200
        else:
            body, status = b"404", 404
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def serve(chain, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), WorkspacePage)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(chain, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def check_server(checks, url, authority):
    # The harness's own part first: a client that trusts only the test authority gets the page.
    context = ssl.create_default_context(cafile=authority)
    opener = urllib.request.build_opener(
        urllib.request.HTTPSHandler(context=context), urllib.request.ProxyHandler({})
    )
    try:
        with opener.open(url, timeout=harness.scaled(5)) as answer:
            served = answer.read()
    except OSError as failure:
        raise Failure(f"the loopback server does not serve {url}: {failure}")
    checks.expect(served == WORKSPACE_PAGE, f"the loopback server serves {url} under the test authority")


def wait_for_address(page, address, process, marker=None):
    """Waits until the page at that address has loaded (and shows the marker text, when given)."""

    def probe():
        state = page.evaluate(
            "({ address: location.href, readyState: document.readyState,"
            " served: document.getElementById('served')?.textContent ?? null })"
        )
        if state["address"] == address and state["readyState"] == "complete" and state["served"] == marker:
            return state
        return Seen(state)

    return wait_for(f"the workspace window to show {address}", probe, 20, process)


def check_refusals(checks, page, where):
    for command, payload, sentence in WORKSPACE_REFUSALS:
        answer = harness.bridge_call(page, command, payload)
        described = f"{command} from {where} is refused: {sentence!r}"
        checks.expect(harness.refusal(answer) == sentence, described, answer)


def steps(options, checks, held):
    with_server(options, checks, held, against_server)


def with_server(options, checks, held, against):
    """Calls against(options, checks, held, url, authority, server_certificate) while the page is served."""
    authority, chain, key, server_certificate = make_certificates(tempfile.mkdtemp(prefix="certificates."))
    server = serve(chain, key)
    url = f"https://127.0.0.1:{server.server_address[1]}/app"
    try:
        against(options, checks, held, url, authority, server_certificate)
    finally:
        server.shutdown()
        server.server_close()


def against_server(options, checks, held, url, authority, server_certificate):
    check_server(checks, url, authority)
    requests_before = len(WorkspacePage.requests)
    port, process, control, workspace = harness.start_workspace_program(options, held, url, server_certificate)

    page, _ = harness.open_page(port, process, url)
    try:
        wait_for_address(page, url, process, marker="workspace")
        checks.expect(
            "/app" in WorkspacePage.requests[requests_before:],
            "the workspace window got its page from the loopback server over HTTPS",
            WorkspacePage.requests,
        )
        check_refusals(checks, page, "the workspace's HTTPS page")
        # The page takes its window to the local application origin itself; no policy of the program's
        # stands in the way of this test-only window.
        page.evaluate(f"location.assign({json.dumps(BLANK_ADDRESS)}), true")
        wait_for_address(page, BLANK_ADDRESS, process)
        check_refusals(checks, page, f"the workspace's {BLANK_ADDRESS}")
    finally:
        page.close()

    # The same program answers the control page: the refusals above are the workspace's alone.
    page, _ = harness.open_page(port, process, CONTROL_ADDRESS)
    try:
        answer = harness.bridge_call(page, "app_info")
        described = "app_info from the control page of the same program answers ok"
        checks.expect(answer.get("ok") is True, described, answer)
    finally:
        page.close()

    checks.expect(process.poll() is None, "the program is still running")
    harness.close_and_wait(checks, process, [workspace, control])


if __name__ == "__main__":
    harness.main("bridge", 50, steps)

"""The channel's reserved sources in the real program, end to end: starts sorvi_e2e_workspace (the program with a
window `workspace` on a page of a loopback HTTPS server) in the session run.sh gives it, and asks for
`ipc.localhost`, `moldura.localhost` and the scheme `ipc` from inside its pages while a loopback listener of this script's records
every connection it accepts.

The workspace's remote page asks for the reserved host on the listener's port, by fetch, XHR, an image, a
WebSocket and a navigation, and then for the same port under the name 127.0.0.1, which the listener must see: the
requests that fail fail because the host is reserved. The control page asks under its own policy, which names the
channel's sources: the scheme `ipc`, and `http://ipc.localhost` on its default port, where a second listener
waits when this machine lets the run have port 80.
"""

import json
import socket
import threading

import bridge
import harness

CONTROL_ADDRESS = "moldura://localhost/index.html"


class Listener:
    """Accepts connections on 127.0.0.1 and records the first bytes of each: a request line, or a TLS hello."""

    def __init__(self, port=0):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.seen = []
        self.lock = threading.Lock()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            connection.settimeout(harness.scaled(2))
            try:
                first = connection.recv(4096)
            except OSError:
                first = b""
            kind = "tls" if first[:1] == b"\x16" else first.split(b"\r\n", 1)[0].decode("latin-1")
            with self.lock:
                self.seen.append(kind)
            try:
                if kind != "tls":
                    connection.sendall(b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
                                       b"Content-Length: 2\r\nConnection: close\r\n\r\nok")
            except OSError:
                pass
            connection.close()

    def connections(self):
        with self.lock:
            return list(self.seen)

    def close(self):
        self.socket.close()


def probes(address):
    """Expressions that settle with "loaded" or "failed" once the page has asked for the address in one way."""
    text = json.dumps(address)
    ws = json.dumps("wss" + address[len("https"):] if address.startswith("https") else address)
    return [
        ("fetch", f"fetch({text}).then(() => 'loaded', () => 'failed')"),
        ("XHR", "new Promise(done => { const x = new XMLHttpRequest(); x.onload = () => done('loaded');"
                f" x.onerror = () => done('failed'); x.open('GET', {text}); x.send(); }})"),
        ("an image", "new Promise(done => { const i = new Image(); i.onload = () => done('loaded');"
                     f" i.onerror = () => done('failed'); i.src = {text}; }})"),
        ("a WebSocket", f"new Promise(done => {{ const w = new WebSocket({ws}); w.onopen = () => done('loaded');"
                        " w.onerror = () => done('failed'); })"),
    ]


def check_refused(checks, page, where, address, kinds=None):
    for kind, expression in probes(address):
        if kinds is not None and kind not in kinds:
            continue
        outcome = page.evaluate_promise(expression, timeout=harness.time_left(10))
        checks.expect(outcome == "failed", f"{kind} to {address} from {where} fails", outcome)


def check_navigation_refused(checks, page, where, address):
    before = page.evaluate("location.href")
    # The refusal ends inside the engine: the main frame's load stops, and the frame keeps its document.
    page.navigate_and_wait(f"location.assign({json.dumps(address)})", timeout=harness.time_left(10))
    after = page.evaluate("({ address: location.href, readyState: document.readyState })")
    expected = {"address": before, "readyState": "complete"}
    checks.expect(after == expected, f"a navigation of {where} to {address} leaves it at {before}", after)


def steps(options, checks, held):
    bridge.with_server(options, checks, held, with_listeners)


def with_listeners(options, checks, held, url, _authority, server_certificate):
    listener = Listener()
    try:
        default_port = Listener(80)
    except OSError as refused:
        default_port = None
        print(f"note - port 80 of 127.0.0.1 is not free here ({refused}): the control page's "
              "http://ipc.localhost is asked for, but no listener waits behind it", flush=True)
    try:
        against(options, checks, held, url, server_certificate, listener, default_port)
    finally:
        listener.close()
        if default_port:
            default_port.close()


def against(options, checks, held, url, server_certificate, listener, default_port):
    port, process, control, workspace = harness.start_workspace_program(options, held, url, server_certificate)

    page, _ = harness.open_page(port, process, url)
    try:
        bridge.wait_for_address(page, url, process, marker="workspace")
        where = "the workspace's HTTPS page"
        check_refused(checks, page, where, f"https://ipc.localhost:{listener.port}/workspace")
        check_refused(checks, page, where, "ipc://localhost/workspace", kinds=("fetch", "XHR", "an image"))
        check_navigation_refused(checks, page, where, f"https://ipc.localhost:{listener.port}/nav")
        # The shell layer's local origin over plain HTTP: never served by a server that answers for it.
        check_refused(checks, page, where, f"https://moldura.localhost:{listener.port}/workspace-local")
        check_navigation_refused(checks, page, where, f"https://moldura.localhost:{listener.port}/nav-local")
        # Asked for after everything above, and read back after the control page's requests below: by then
        # a request above that had gone out would have reached the listener too.
        reached = page.evaluate_promise(probes(f"https://127.0.0.1:{listener.port}/reached")[0][1])
        checks.expect(reached == "failed", "the page's fetch of the listener as 127.0.0.1 ends", reached)
        if default_port:
            page.evaluate_promise(probes("https://127.0.0.1:80/reached")[0][1])
    finally:
        page.close()

    page, _ = harness.open_page(port, process, CONTROL_ADDRESS)
    try:
        where = "the control page"
        check_refused(checks, page, where, "http://ipc.localhost/control", kinds=("fetch", "XHR"))
        check_refused(checks, page, where, "ipc://localhost/control", kinds=("fetch", "XHR"))
        check_navigation_refused(checks, page, where, "http://ipc.localhost/navigation")
        answer = harness.bridge_call(page, "app_info")
        checks.expect(answer.get("ok") is True, "the control page's channel still answers app_info", answer)
    finally:
        page.close()

    seen = listener.connections()
    checks.expect(seen == ["tls"], "the listener saw one connection: the page's own to 127.0.0.1", seen)
    if default_port:
        seen = default_port.connections()
        checks.expect(seen == ["tls"], "port 80 saw one connection: the page's own to 127.0.0.1", seen)
    checks.expect(process.poll() is None, "the program is still running")
    harness.close_and_wait(checks, process, [workspace, control])


if __name__ == "__main__":
    harness.main("reserved sources", 50, steps)

"""Reads a running web view's page from the outside, through WebKitGTK's remote inspector.

The program is started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>. That server lists the inspectable web
views on an HTML page and speaks the Web Inspector protocol over a WebSocket per view. A view's socket reaches its
page only through the Target domain: every command is wrapped in Target.sendMessageToTarget and its answer comes
back in a Target.dispatchMessageFromTarget event.

Python's standard library only: the WebSocket client is the small part of RFC 6455 a loopback client needs.
"""

import base64
import html
import http.client
import json
import os
import re
import socket
import struct
import time

import deadlines


class InspectorError(Exception):
    pass


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def list_targets(port):
    """The inspectable web views as (name, address, socket path); empty while the server is not up."""
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=deadlines.scaled(2))
        connection.request("GET", "/")
        page = connection.getresponse().read().decode("utf-8", "replace")
        connection.close()
    except OSError:
        return []
    rows = re.findall(
        r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>.*?(/socket/\d+/\d+/WebPage)',
        page,
        re.S,
    )
    return [(html.unescape(name), html.unescape(address), path) for name, address, path in rows]


def wait_for_targets(port, deadline, process=None):
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise InspectorError(f"the program ended (status {process.returncode}) before its page was listed")
        targets = list_targets(port)
        if targets:
            return targets
        time.sleep(0.05)
    raise InspectorError(f"no web view was listed by the inspector on 127.0.0.1:{port}")


class _WebSocket:
    def __init__(self, port, path, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (
                f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
            ).encode()
        )
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            self._fill()
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise InspectorError(f"the inspector refused the WebSocket: {head.splitlines()[0].decode()}")

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise InspectorError("the inspector closed the connection")
        self.pending += chunk

    def _take(self, count):
        while len(self.pending) < count:
            self._fill()
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def send_text(self, text):
        data = text.encode()
        mask = os.urandom(4)
        if len(data) < 126:
            header = struct.pack(">BB", 0x81, 0x80 | len(data))
        elif len(data) < 1 << 16:
            header = struct.pack(">BBH", 0x81, 0x80 | 126, len(data))
        else:
            header = struct.pack(">BBQ", 0x81, 0x80 | 127, len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive_text(self, deadline):
        message = b""
        while True:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                first, second = self._take(2)
            except socket.timeout:
                return None
            length = second & 0x7F
            if length == 126:
                (length,) = struct.unpack(">H", self._take(2))
            elif length == 127:
                (length,) = struct.unpack(">Q", self._take(8))
            mask = self._take(4) if second & 0x80 else None
            payload = self._take(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise InspectorError("the inspector closed the WebSocket")
            if opcode in (0x9, 0xA):
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class PageInspector:
    """One web view's page: evaluates expressions in it and returns their values. Its timeouts are unscaled
    seconds (deadlines.py), and end with the run."""

    def __init__(self, port, socket_path, timeout=10):
        self.socket = _WebSocket(port, socket_path, deadlines.scaled(timeout))
        self.page_target = None
        self.announced = []  # every page target, provisional ones too
        self.next_id = 0

    def close(self):
        self.socket.close()

    def _handle_event(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Target.targetCreated":
            info = params.get("targetInfo", {})
            if info.get("type") == "page":
                self.announced.append(info["targetId"])
                if not info.get("isProvisional"):
                    self.page_target = info["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.page_target = params.get("newTargetId")
        elif method == "Target.targetDestroyed" and params.get("targetId") == self.page_target:
            self.page_target = None

    def _wait_for_page_target(self, deadline):
        while self.page_target is None:
            text = self.socket.receive_text(deadline)
            if text is None:
                raise InspectorError("the inspector announced no page target")
            self._handle_event(json.loads(text))

    def _send_to_target(self, target, method, params=None):
        self.next_id += 1
        inner = {"id": self.next_id, "method": method, "params": params or {}}
        self.next_id += 1
        self.socket.send_text(
            json.dumps(
                {
                    "id": self.next_id,
                    "method": "Target.sendMessageToTarget",
                    "params": {"targetId": target, "message": json.dumps(inner)},
                }
            )
        )
        return inner["id"], self.next_id

    def wait_for_load(self, timeout=30):
        """Waits until the main frame stops loading a page other than about:blank, and returns the moment the
        news arrived (time.monotonic()) with the page's address. It sees only loads that start after the call:
        connect as soon as the web view is listed, before its first navigation gets going."""
        deadline = deadlines.deadline(timeout)
        enabled = set()
        main_frame = address = None
        while True:
            for target in self.announced:
                if target not in enabled:
                    self._send_to_target(target, "Page.enable")
                    enabled.add(target)
            text = self.socket.receive_text(deadline)
            arrived = time.monotonic()
            if text is None:
                raise InspectorError(
                    f"the page did not finish loading within {deadlines.scaled(timeout):g} s (address {address!r})")
            message = json.loads(text)
            if message.get("method") != "Target.dispatchMessageFromTarget":
                self._handle_event(message)
                continue
            event = json.loads(message["params"]["message"])
            params = event.get("params", {})
            if event.get("method") == "Page.frameNavigated" and not params["frame"].get("parentId"):
                main_frame, address = params["frame"]["id"], params["frame"]["url"]
            elif (
                event.get("method") == "Page.frameStoppedLoading"
                and params.get("frameId") == main_frame
                and address not in (None, "about:blank")
            ):
                return arrived, address

    def _command(self, method, params, deadline, described):
        """Sends one command to the page target and returns its result, what the page's answer carries."""
        self._wait_for_page_target(deadline)
        inner_id, outer_id = self._send_to_target(self.page_target, method, params)
        while True:
            text = self.socket.receive_text(deadline)
            if text is None:
                raise InspectorError(f"no answer from the page in time to: {described[:80]}")
            message = json.loads(text)
            if message.get("id") == outer_id:
                if "error" in message:
                    raise InspectorError(f"the inspector refused the command: {message['error'].get('message')}")
                continue
            if message.get("method") != "Target.dispatchMessageFromTarget":
                self._handle_event(message)
                continue
            answer = json.loads(message["params"]["message"])
            if answer.get("id") != inner_id:
                continue
            if "error" in answer:
                raise InspectorError(f"the page refused the evaluation: {answer['error'].get('message')}")
            return answer["result"]

    def evaluate(self, expression, timeout=30):
        """The value of a JavaScript expression in the page, as JSON gives it back."""
        deadline = deadlines.deadline(timeout)
        result = self._command(
            "Runtime.evaluate", {"expression": expression, "returnByValue": True}, deadline, expression
        )
        if result.get("wasThrown"):
            raise InspectorError(f"the expression threw: {result['result'].get('description')}")
        return result["result"].get("value")

    def evaluate_promise(self, expression, timeout=30):
        """The value a promise-valued expression settles with, as JSON gives it back. WebKit's Runtime.evaluate
        does not wait for promises: the promise is kept as a remote object and Runtime.awaitPromise waits for it."""
        deadline = deadlines.deadline(timeout)
        result = self._command("Runtime.evaluate", {"expression": expression}, deadline, expression)
        if result.get("wasThrown"):
            raise InspectorError(f"the expression threw: {result['result'].get('description')}")
        promise = result["result"]
        if promise.get("className") != "Promise" or "objectId" not in promise:
            raise InspectorError(f"the expression is not a promise but {promise.get('description')!r}")
        settled = self._command(
            "Runtime.awaitPromise",
            {"promiseObjectId": promise["objectId"], "returnByValue": True},
            deadline,
            expression,
        )
        if settled.get("wasThrown"):
            raise InspectorError(f"the promise was rejected: {settled['result'].get('description')}")
        return settled["result"].get("value")


    def navigate_and_wait(self, expression, timeout=10):
        """Evaluates an expression that starts a navigation of the page, then waits until a frame whose load began
        afterwards has stopped loading, whether its load committed or failed."""
        deadline = deadlines.deadline(timeout)
        self._wait_for_page_target(deadline)
        self._send_to_target(self.page_target, "Page.enable")
        # Not waited for apart: the events of the load may come before the evaluation's answer.
        self._send_to_target(self.page_target, "Runtime.evaluate", {"expression": expression})
        started = set()
        while True:
            text = self.socket.receive_text(deadline)
            if text is None:
                raise InspectorError(
                    f"the page did not stop loading within {deadlines.scaled(timeout):g} s after: {expression[:80]}")
            message = json.loads(text)
            if message.get("method") != "Target.dispatchMessageFromTarget":
                self._handle_event(message)
                continue
            event = json.loads(message["params"]["message"])
            params = event.get("params", {})
            if event.get("method") == "Page.frameStartedLoading":
                started.add(params.get("frameId"))
            elif event.get("method") == "Page.frameStoppedLoading" and params.get("frameId") in started:
                return

"""tools/dev-service for one run: started on a port (0 picks a free one; with an origin, the origin's port) with its
development authority and certificate in a folder of the run, asked over HTTPS on loopback trusting that authority
alone, and ended by closing its standard input. `origin` is where the program reaches it: the service's own origin,
in a network of the run where its host is loopback, or else the loopback address itself. With a `state` folder the
service keeps its connections there from one start to the next."""

import http.client
import json
import os
import ssl
import subprocess
import urllib.parse

import harness
from harness import Failure


class DevService:
    def __init__(self, program, folder, port=0, origin=None, stderr=subprocess.DEVNULL, state=None):
        if origin:
            port = urllib.parse.urlsplit(origin).port or 443
        kept = ["--state", state] if state else []
        self.process = subprocess.Popen(
            [program, "--port", str(port), "--folder", folder, *kept, "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, text=True)
        listening = self.process.stdout.readline().strip()
        authority = self.process.stdout.readline().strip()
        prefix = "listening https://127.0.0.1:"
        if not listening.startswith(prefix) or not authority.startswith("ca ") \
                or (port and listening != f"{prefix}{port}"):
            self.stop()
            raise Failure(f"the development service did not start on port {port}: {listening!r} {authority!r}")
        self.port = int(listening[len(prefix):])
        self.base = f"https://127.0.0.1:{self.port}"
        self.origin = origin or self.base
        self.folder = folder
        self.authority = authority[3:]
        self.certificate = os.path.join(folder, "server.pem")
        self.context = ssl.create_default_context(cafile=self.authority)

    def call(self, method, path, body=None, content_type="application/octet-stream"):
        """The status and the body of one request, redirects not followed."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=harness.scaled(10))
        try:
            headers = {"Content-Type": content_type} if body is not None else {}
            connection.request(method, path, body=body if body is not None or method != "POST" else b"",
                               headers=headers)
            reply = connection.getresponse()
            return reply.status, reply.read()
        except OSError as failure:
            raise Failure(f"the development service did not take {method} {path}: {failure}")
        finally:
            connection.close()

    def get(self, path):
        status, body = self.call("GET", path)
        if status // 100 != 2:
            raise Failure(f"GET {path} answered {status}")
        return body.decode("utf-8", "replace")

    def post(self, path, data=b""):
        # Not a form, which the service would bound to a few kilobytes.
        status, body = self.call("POST", path, data)
        if status // 100 != 2:
            raise Failure(f"POST {path} answered {status}")
        return body

    def log(self):
        """Every request the service has read: one object each, with "method", "path" and "cookie"."""
        return [json.loads(line) for line in self.get("/__log").splitlines() if line]

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=harness.scaled(10))
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

"""What one HTTPS request leaves resident in a process, with the program's HTTP stack (libcurl and OpenSSL, as its
client is built) against the engine's own (libsoup 3 and GLib's TLS backend), in alternated rounds of the same run
(not a test: it prints figures). Each round starts https_stack_probe afresh for each stack and each kind of roots:
  service  a certificate authority of the run's own, as the client trusts its compiled-in roots;
  system   the system's roots, as the updater's client trusts them (the run's server is then refused, after the
           roots are loaded: what they hold is the figure).
The server is openssl s_server on a loopback port. Prints, by stack and roots, the min, median and max of the heap
and anonymous memory and of the two stacks' libraries, then the medians by library.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

STACKS = ("curl", "soup")
ROOTS = ("service", "system")


def openssl(*arguments, folder):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)


def make_certificates(folder):
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=run CA",
            folder=folder)
    openssl("req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", folder=folder)
    with open(os.path.join(folder, "names.ext"), "w") as names:
        names.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "names.ext", folder=folder)


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_server(port, server, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise RuntimeError(f"openssl s_server ended with {server.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"openssl s_server did not listen on port {port} within {seconds:.0f} s")


def probe(program, stack, address, roots):
    line = subprocess.run([program, stack, address, roots], check=True, capture_output=True, text=True).stdout
    words = line.split()
    if len(words) % 2 or words[:2] != ["stack", stack]:
        raise RuntimeError(f"https_stack_probe said {line!r}")
    figures = dict(zip(words[2::2], (int(w) if w.lstrip("-").isdigit() else w for w in words[3::2])))
    figures["in libraries"] = sum(v for k, v in figures.items() if k.startswith(("lib", "p11")))
    return figures


def spread(values):
    return f"{min(values):6.0f} {statistics.median(values):8.0f} {max(values):6.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    scale = float(os.environ.get("SORVI_TEST_TIME_SCALE", "1") or 1)

    with tempfile.TemporaryDirectory(prefix="sorvi-https-stacks-") as folder:
        make_certificates(folder)
        port = free_loopback_port()
        server = subprocess.Popen(
            ["openssl", "s_server", "-quiet", "-www", "-accept", f"127.0.0.1:{port}",
             "-cert", "server.pem", "-key", "server.key"],
            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_server(port, server, 10 * scale)
            address = f"https://localhost:{port}/"
            roots = {"service": os.path.join(folder, "ca.pem"), "system": "--system-roots"}
            results = {(stack, kind): [] for stack in STACKS for kind in ROOTS}
            for number in range(options.rounds):
                order = list(results) if number % 2 == 0 else list(reversed(results))
                for stack, kind in order:
                    results[(stack, kind)].append(probe(options.probe, stack, address, roots[kind]))
        finally:
            server.terminate()
            server.wait()

    print(f"one HTTPS request, what stays resident (KiB), {options.rounds} alternated rounds")
    print(f"{'stack':<6} {'roots':<8} {'status':>6}   heap and anonymous: min median max"
          f"   the stacks' libraries: min median max")
    for (stack, kind), runs in results.items():
        statuses = sorted({r["status"] for r in runs})
        print(f"{stack:<6} {kind:<8} {','.join(map(str, statuses)):>6}   "
              f"{spread([r['heap'] + r['anonymous'] for r in runs]):>30}   {spread([r['in libraries'] for r in runs]):>33}")
    print("\nmedians by library (KiB)")
    names = [k for k in results[("curl", "service")][0] if k.startswith(("lib", "p11"))]
    print(f"{'':<22}" + "".join(f"{stack + ' ' + kind:>16}" for stack, kind in results))
    for name in ["heap", "anonymous", *names]:
        row = [statistics.median(r[name] for r in runs) for runs in results.values()]
        if any(row):
            print(f"{name:<22}" + "".join(f"{value:16.0f}" for value in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())

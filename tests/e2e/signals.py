"""The program's end under signals, end to end: sorvi_e2e_workspace (the real program with a `workspace` window on
a page of a loopback HTTPS server, as bridge.py serves it) in the session run.sh gives it.

SIGTERM, SIGINT and SIGHUP each end the program while its workspace is open, with the status a shell gives a
process that signal ended (128 + its number), its engine's processes with it, and no private folder left in the
runtime folder. A run killed outright leaves its folder; the next start removes it, and leaves the folder of a
program still running, and one no program of ours holds. A program started with SIGHUP ignored (nohup) keeps
ignoring it.
"""

import os
import signal
import subprocess
import tempfile

import bridge
import harness
import windows
from harness import Failure, Seen, wait_for

CONTROL_TITLE = "Sorvi"
WORKSPACE_TITLE = "workspace"
PREFIX = "moldura-"
# The mark the backend leaves in its folder once it holds the folder's lock.
HELD = "held"


def private_folders():
    runtime = os.environ["XDG_RUNTIME_DIR"]
    return {os.path.join(runtime, name) for name in os.listdir(runtime) if name.startswith(PREFIX)}


def workspace_windows():
    return [window for window in harness.mapped_top_levels() if windows.title(window) == WORKSPACE_TITLE]


def start(command, log_path, held):
    """Starts the program and waits for both its windows and the private folder it holds."""
    before = private_folders()
    shown = len(workspace_windows())
    process = harness.start_program(command, log_path, None)
    held.append(process)
    harness.find_window(process, CONTROL_TITLE)
    # Other programs' windows may be on the screen already: this one's is one more.
    wait_for("the program's workspace window",
             lambda: True if len(workspace_windows()) > shown else Seen(len(workspace_windows())),
             20, process)

    def probe():
        made = [folder for folder in private_folders() - before if os.path.exists(os.path.join(folder, HELD))]
        return made[0] if len(made) == 1 else Seen(sorted(private_folders() - before))

    folder = wait_for("the program's private folder", probe, 10, process)
    return process, folder


def wait_exit(process, timeout):
    try:
        return process.wait(timeout=max(1, harness.seconds_left(timeout)))
    except subprocess.TimeoutExpired:
        raise Failure(f"the program did not end within {timeout} s")


def ends_on(checks, held, command, log_path, number):
    name = signal.Signals(number).name
    print(f"# {name} while the workspace is open", flush=True)
    process, folder = start(command, log_path, held)
    helpers = {(pid, harness.start_time(pid)) for pid in harness.process_tree(process.pid) if pid != process.pid}
    process.send_signal(number)
    code = wait_exit(process, 20)
    checks.expect(code == 128 + number, f"{name} ends the program with status {128 + number}", harness.ending(code))
    checks.expect(not os.path.exists(folder), f"{name} leaves no private folder", folder)
    checks.expect(not private_folders(), "no other private folder is left either", sorted(private_folders()))

    def probe():
        left = sorted(pid for pid, started in helpers if started is not None and harness.start_time(pid) == started)
        return True if not left else Seen(left)

    harness.expect_eventually(checks, f"the engine's processes end with the program on {name}",
                              lambda: wait_for("the engine's processes to end", probe, 10))


def signal_mask(pid, field):
    """The signals of a /proc status mask field (SigIgn, SigCgt) as a set of numbers."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                mask = int(line.split()[1], 16)
                return {number for number in range(1, 65) if mask >> (number - 1) & 1}
    raise Failure(f"no {field} in the status of {pid}")


def a_hangup_ignored_at_start_stays_ignored(checks, held, command, log_path):
    print("# started under nohup", flush=True)
    process, folder = start(["nohup", *command], log_path, held)
    ignored, caught = signal_mask(process.pid, "SigIgn"), signal_mask(process.pid, "SigCgt")
    checks.expect(signal.SIGHUP in ignored and signal.SIGHUP not in caught, "SIGHUP stays ignored",
                  (sorted(ignored), sorted(caught)))
    checks.expect({signal.SIGTERM, signal.SIGINT} <= caught, "SIGTERM and SIGINT are caught", sorted(caught))
    # An ignored signal is dropped as it is sent: the SIGTERM after it is the one that ends the program.
    process.send_signal(signal.SIGHUP)
    process.terminate()
    code = wait_exit(process, 20)
    checks.expect(code == 128 + signal.SIGTERM, "the SIGTERM after it ends the program with 143",
                  harness.ending(code))
    checks.expect(not os.path.exists(folder), "and leaves no private folder", folder)


def the_next_start_removes_a_killed_run(checks, held, command, log_path):
    print("# a run killed outright, a second program running, a folder nobody of ours holds", flush=True)
    foreign = tempfile.mkdtemp(prefix=PREFIX, dir=os.environ["XDG_RUNTIME_DIR"])
    killed, killed_folder = start(command, log_path, held)
    running, running_folder = start(command, log_path, held)
    killed.kill()
    code = wait_exit(killed, 10)
    checks.expect(code == -signal.SIGKILL, "SIGKILL ends the first program", harness.ending(code))
    checks.expect(os.path.isdir(killed_folder), "it leaves its private folder behind", killed_folder)

    after, after_folder = start(command, log_path, held)
    checks.expect(not os.path.exists(killed_folder), "the next start removes the killed run's folder",
                  killed_folder)
    checks.expect(os.path.isfile(os.path.join(running_folder, "moldura-web-extension.so")),
                  "the running program's folder stays, with its extension", running_folder)
    checks.expect(os.path.isdir(foreign), "a folder without the held mark stays", foreign)
    checks.expect(private_folders() == {running_folder, after_folder, foreign},
                  "only those three folders are there", sorted(private_folders()))
    checks.expect(running.poll() is None, "the running program runs on")

    for process in (running, after):
        process.terminate()
        code = wait_exit(process, 20)
        checks.expect(code == 128 + signal.SIGTERM, "SIGTERM ends each of the two", harness.ending(code))
    checks.expect(private_folders() == {foreign}, "their folders are gone", sorted(private_folders()))
    os.rmdir(foreign)


def steps(options, checks, held):
    bridge.with_server(options, checks, held, each_signal)


def each_signal(options, checks, held, url, _authority, server_certificate):
    command = [options.program, "--workspace-url", url, "--trust-certificate", server_certificate]
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        ends_on(checks, held, command, options.log_path, number)
    a_hangup_ignored_at_start_stays_ignored(checks, held, command, options.log_path)
    the_next_start_removes_a_killed_run(checks, held, command, options.log_path)


if __name__ == "__main__":
    harness.main("signals", 150, steps)

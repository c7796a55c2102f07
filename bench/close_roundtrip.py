"""Runs sorvi_bench_close_roundtrip in the session that tests/e2e/run.sh gives it and prints its figures."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

program, *arguments = sys.argv[1:]
environment = harness.program_environment()
finished = subprocess.run([program, *arguments], env=environment, capture_output=True, text=True, timeout=300)
print(finished.stdout, end="")
if finished.returncode:
    print(finished.stderr[-4000:], file=sys.stderr)
sys.exit(finished.returncode)

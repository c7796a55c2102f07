#!/usr/bin/env bash
# What one HTTPS request leaves resident with the program's HTTP stack (libcurl and OpenSSL) against the engine's
# own (libsoup 3 and GLib's TLS backend), with the service's roots and with the system's (not a test: it prints
# figures; https_stacks.py). Runs in a network namespace of its own with only the loopback interface; needs root.
#
#   bench/https_stacks.sh [BUILD_DIR] [--rounds N] [--no-build]       BUILD_DIR defaults to build/default
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build="$repo/build/default"
rounds=()
build_first=1
while (($#)); do
    case "$1" in
    --rounds) rounds=(--rounds "$2"); shift 2 ;;
    --no-build) build_first=0; shift ;;
    -*) echo "https_stacks.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done

log="${TMPDIR:-/tmp}/sorvi-bench-build.log"
if ((build_first)) && ! cmake --build "$build" --target https_stack_probe >"$log" 2>&1; then
    echo "https_stacks.sh: building https_stack_probe in $build failed ($log)" >&2
    exit 1
fi
probe="$build/bench/https_stack_probe"
[[ -x "$probe" ]] || { echo "https_stacks.sh: $probe is not built" >&2; exit 1; }

# The end-to-end runs' network of its own, without their session (tests/e2e/run.sh).
bash "$repo/tests/e2e/run.sh" "$here/https_stacks.py" --network-host localhost --no-session \
    -- --probe "$(realpath "$probe")" "${rounds[@]}"

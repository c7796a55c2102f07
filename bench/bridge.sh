#!/usr/bin/env bash
# The page bridge in the real program (not a test: it prints figures), in a session of its own like the end-to-end
# runs (tests/e2e/session.sh):
#   roundtrip  1,000 sequential app_info calls from the control page, timed inside the page; target under 1 ms a
#              call (bridge_roundtrip.py);
#   load       10,000 calls one at a time, all at once and as 100 parallel bursts, with the program's memory
#              before, at the peak and 30 s after (bridge_load.py).
#
#   bench/bridge.sh roundtrip|load [BUILD_DIR] [--calls N] [--no-build]       BUILD_DIR defaults to build/default
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
case "${1:-}" in
roundtrip | load) run=$1; shift ;;
*) echo "usage: bench/bridge.sh roundtrip|load [BUILD_DIR] [--calls N] [--no-build]" >&2; exit 2 ;;
esac
build="$repo/build/default"
calls=()
build_first=1
while (($#)); do
    case "$1" in
    --calls) calls=(--calls "$2"); shift 2 ;;
    --no-build) build_first=0; shift ;;
    -*) echo "bridge.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done

log="${TMPDIR:-/tmp}/sorvi-bench-build.log"
if ((build_first)) && ! cmake --build "$build" --target sorvi-desktop >"$log" 2>&1; then
    echo "bridge.sh: building sorvi-desktop in $build failed ($log)" >&2
    exit 1
fi
program="$build/shell/sorvi-desktop"
[[ -x "$program" ]] || { echo "bridge.sh: $program is not built" >&2; exit 1; }

# The session's services say a lot on standard error; it is kept apart and shown only when the run fails.
session_log=$(mktemp "${TMPDIR:-/tmp}/sorvi-bench-session.XXXXXX")
trap 'rm -f "$session_log"' EXIT
status=0
# Without a network: nothing the program starts reaches another machine (its update check at start fails at once).
bash "$repo/tests/e2e/service-namespace.sh" --service-host localhost \
    bash "$repo/tests/e2e/session.sh" "$here/bridge_$run.py" --program "$(realpath "$program")" "${calls[@]}" \
    2>"$session_log" || status=$?
if ((status)); then
    tail -n 40 "$session_log" >&2
fi
exit "$status"

#!/usr/bin/env bash
# The page bridge in the real program (not a test: it prints figures), in a session of its own like the end-to-end
# runs (tests/e2e/run.sh):
#   roundtrip  1,000 sequential app_info calls from the control page, timed inside the page; target under 1 ms a
#              call (bridge_roundtrip.py);
#   load       10,000 calls one at a time, all at once and as 100 parallel bursts, with the program's memory
#              before, at the peak and 30 s after (bridge_load.py);
#   floor      the program against the bridge's floor, a bare WebKitGTK page with a replying script-message handler
#              (bare_webview --bridge-floor), in alternated rounds: 2,000 sequential small calls and 10,000
#              concurrent calls, with the ratio of the medians (bridge_floor.py).
#
#   bench/bridge.sh roundtrip|load|floor [BUILD_DIR] [--calls N] [--rounds N] [--no-build]
#
# BUILD_DIR defaults to build/default; --calls is for roundtrip and load, --rounds for floor.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
case "${1:-}" in
roundtrip | load | floor) run=$1; shift ;;
*) echo "usage: bench/bridge.sh roundtrip|load|floor [BUILD_DIR] [--calls N] [--rounds N] [--no-build]" >&2; exit 2 ;;
esac
build="$repo/build/default"
calls=()
rounds=()
build_first=1
while (($#)); do
    case "$1" in
    --calls) calls=(--calls "$2"); shift 2 ;;
    --rounds) rounds=(--rounds "$2"); shift 2 ;;
    --no-build) build_first=0; shift ;;
    -*) echo "bridge.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done

targets=(sorvi-desktop)
if [[ $run == floor ]]; then targets+=(bare_webview); fi
log="${TMPDIR:-/tmp}/sorvi-bench-build.log"
if ((build_first)) && ! cmake --build "$build" --target "${targets[@]}" >"$log" 2>&1; then
    echo "bridge.sh: building ${targets[*]} in $build failed ($log)" >&2
    exit 1
fi
built=("$build/shell/sorvi-desktop")
if [[ $run == floor ]]; then built+=("$build/bench/bare_webview"); fi
for file in "${built[@]}"; do
    [[ -x "$file" ]] || { echo "bridge.sh: $file is not built" >&2; exit 1; }
done
arguments=(--program "$(realpath "${built[0]}")" "${calls[@]}")
if [[ $run == floor ]]; then
    arguments=(--program "$(realpath "${built[0]}")" --bare "$(realpath "${built[1]}")" --dist "$repo/dist" "${rounds[@]}")
fi

# The session's services say a lot on standard error; it is kept apart and shown only when the run fails.
session_log=$(mktemp "${TMPDIR:-/tmp}/sorvi-bench-session.XXXXXX")
trap 'rm -f "$session_log"' EXIT
status=0
# Without a network: nothing the program starts reaches another machine (its update check at start fails at once).
bash "$repo/tests/e2e/run.sh" "$here/bridge_$run.py" --network-host localhost -- "${arguments[@]}" \
    2>"$session_log" || status=$?
if ((status)); then
    tail -n 40 "$session_log" >&2
fi
exit "$status"

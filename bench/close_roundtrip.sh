#!/usr/bin/env bash
# The close challenge's round trip in the real engine (not a test: it prints figures), in a session of its own
# inside a network of its own (tests/e2e/run.sh), so that the control page's start-up asks nothing of any other
# machine. Target: under 50 ms a challenge.
#
#   bench/close_roundtrip.sh [BUILD_DIR] [--rounds N]       BUILD_DIR defaults to build/default
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build="$repo/build/default"
rounds=200
while (($#)); do
    case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    -*) echo "close_roundtrip.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done
program="$build/bench/sorvi_bench_close_roundtrip"
[[ -x "$program" ]] || { echo "close_roundtrip.sh: $program is not built" >&2; exit 1; }

session_log=$(mktemp "${TMPDIR:-/tmp}/sorvi-bench-session.XXXXXX")
trap 'rm -f "$session_log"' EXIT
status=0
bash "$repo/tests/e2e/run.sh" "$here/close_roundtrip.py" --network-host app.sorvi.com.br \
    -- "$(realpath "$program")" --rounds "$rounds" 2>"$session_log" || status=$?
((status == 0)) || tail -n 40 "$session_log" >&2
exit "$status"

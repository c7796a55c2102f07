#!/usr/bin/env bash
# Start-up time and memory of the program against a bare WebKitGTK window showing the same page (not a test:
# it prints figures). Runs on a fresh virtual display with a private D-Bus session, without a network; needs root.
#
#   bench/startup.sh [BUILD_DIR] [--runs N] [--mappings] [--bare-without-compositing] [--no-build]
#
# BUILD_DIR defaults to build/default. --mappings also prints, by process, the mappings whose memory differs most
# between the two (startup.py). --bare-without-compositing draws the bare window without the compositor too, as
# the program draws its control window, which leaves only what the program itself adds.
# It builds sorvi-desktop and bare_webview in BUILD_DIR first, unless told not to.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build="$repo/build/default"
runs=4
build_first=1
mappings=()
bare_options=()
while (($#)); do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --no-build) build_first=0; shift ;;
    --mappings) mappings=(--mappings); shift ;;
    --bare-without-compositing) bare_options=(--bare-without-compositing); shift ;;
    -*) echo "startup.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done

if ((build_first)) && ! cmake --build "$build" --target sorvi-desktop bare_webview >"${TMPDIR:-/tmp}/sorvi-bench-build.log" 2>&1; then
    echo "startup.sh: building sorvi-desktop and bare_webview in $build failed (${TMPDIR:-/tmp}/sorvi-bench-build.log)" >&2
    exit 1
fi
program="$build/shell/sorvi-desktop"
bare="$build/bench/bare_webview"
for built in "$program" "$bare"; do
    [[ -x "$built" ]] || { echo "startup.sh: $built is not built" >&2; exit 1; }
done

# The session's services say a lot on standard error; it is kept apart and shown only when the run fails.
session_log=$(mktemp "${TMPDIR:-/tmp}/sorvi-bench-session.XXXXXX")
trap 'rm -f "$session_log"' EXIT
status=0
# In a network namespace of its own with the loopback interface alone: nothing a run starts reaches another
# machine (the program's update check at start fails at once), and both kinds meet the same network. The session
# is the end-to-end runs' own (tests/e2e/run.sh): a fresh display, D-Bus session, keyring and home.
bash "$repo/tests/e2e/run.sh" "$here/startup.py" --network-host localhost -- --program "$program" --bare "$bare" \
    --dist "$repo/dist" --runs "$runs" "${mappings[@]}" "${bare_options[@]}" 2>"$session_log" || status=$?
if ((status)); then
    tail -n 40 "$session_log" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Runs one test program on a virtual display of its own, inside a private D-Bus session:
#
#   moldura/tests/gtk/under-xvfb.sh PROGRAM [ARGUMENTS...]
#
# Its display is the one start_virtual_display (tests/support.sh) makes: picking a number beforehand, as
# xvfb-run -a does, races with the other display servers a parallel test run starts at the same moment.
set -euo pipefail

(($#)) || { echo "under-xvfb.sh: usage: under-xvfb.sh PROGRAM [ARGUMENTS...]" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support.sh"

# Listing the tests (CTest does when the program is built) needs no display.
for argument in "$@"; do
    [[ "$argument" != --gtest_list_tests ]] || exec "$@"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/moldura-xvfb.XXXXXX")
trap 'if [[ -n "$display_server" ]]; then kill "$display_server" 2>/dev/null; wait "$display_server" 2>/dev/null; fi; rm -rf "$scratch"' EXIT
start_virtual_display "$scratch" under-xvfb.sh || exit 1
unset WAYLAND_DISPLAY
status=0
in_session_bus "$scratch/session-bus.log" -- "$@" || status=$?
exit "$status"

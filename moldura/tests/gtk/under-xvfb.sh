#!/usr/bin/env bash
# Runs one test program on a virtual display of its own, inside a private D-Bus session:
#
#   moldura/tests/gtk/under-xvfb.sh PROGRAM [ARGUMENTS...]
#
# The display server takes the first display number free for all its sockets and says which (-displayfd):
# picking a number beforehand, as xvfb-run -a does, races with the other display servers a parallel test run
# starts at the same moment.
set -euo pipefail

(($#)) || { echo "under-xvfb.sh: usage: under-xvfb.sh PROGRAM [ARGUMENTS...]" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support.sh"

# Listing the tests (CTest does when the program is built) needs no display.
for argument in "$@"; do
    [[ "$argument" != --gtest_list_tests ]] || exec "$@"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/moldura-xvfb.XXXXXX")
# One cookie, written for any display number: only this run's programs may use the display.
export XAUTHORITY="$scratch/xauthority"
: >"$XAUTHORITY"
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" \
    | xauth -q nmerge -
mkfifo "$scratch/display"
# Servers that parallel runs start at the same moment can still take one number between them, the more so as the
# runs in a network of their own give theirs a socket folder of its own: one server starts at a time on this
# machine, until it has said its number. The server itself does not keep the lock.
exec {starting}>/tmp/.sorvi-display-start.lock
flock "$starting"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$scratch/display" {starting}>&- \
    >"$scratch/xvfb.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
number=""
read -r -t "$(scaled_seconds 20)" number <"$scratch/display" || true
exec {starting}>&-
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    echo "under-xvfb.sh: the virtual display did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
status=0
in_session_bus "$scratch/session-bus.log" -- "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Runs one end-to-end script on a fresh virtual display with a private D-Bus session, an unlocked keyring of its
# own and a throw-away home, and removes all of it afterwards. The runs' own shell scripts call it:
#
#   tests/e2e/session.sh SCRIPT.py [ARGUMENTS...]
set -euo pipefail

(($#)) || { echo "session.sh: usage: session.sh SCRIPT.py [ARGUMENTS...]" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/../support.sh"

missing=()
for tool in Xvfb:xvfb xauth:xauth dbus-run-session:dbus gnome-keyring-daemon:gnome-keyring xdotool:xdotool xwininfo:x11-utils xprop:x11-utils \
    import:imagemagick /usr/bin/python3:python3; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if ((${#missing[@]})); then
    echo "session.sh: missing Debian packages: ${missing[*]} (scripts/install-deps installs them)" >&2
    exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-e2e.XXXXXX")
trap 'rm -rf "$scratch" || echo "session.sh: $scratch could not be removed" >&2' EXIT
mkdir -p "$scratch"/{home,data,cache,config,runtime,tmp}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
export LC_ALL=C.UTF-8 GDK_BACKEND=x11 PYTHONDONTWRITEBYTECODE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY

# The display: the server takes the first display number that is free for all its sockets and says which (-displayfd),
# which no picking of a number beforehand can promise when other servers come and go. Its one cookie is written for
# any display number.
export XAUTHORITY="$scratch/xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$XAUTHORITY"
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $cookie" | xauth -q nmerge -
mkfifo "$scratch/display"
# Servers that parallel runs start at the same moment can still take one number between them, the more so as the
# runs in a network of their own give theirs a socket folder of its own: one server starts at a time on this
# machine, until it has said its number. The server itself does not keep the lock.
exec {starting}>/tmp/.sorvi-display-start.lock
flock "$starting"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$scratch/display" {starting}>&- \
    >"$scratch/xvfb.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$scratch" || echo "session.sh: $scratch could not be removed" >&2' EXIT
number=""
read -r -t "$(scaled_seconds 20)" number <"$scratch/display" || true
exec {starting}>&-
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    echo "session.sh: the virtual display did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"

# Inside the private session: a login keyring of its own, created and unlocked with a throw-away password, so that
# the Secret Service never puts up a password prompt.
inside='printf sorvi-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"'
status=0
in_session_bus "$scratch/session-bus.log" -- bash -c "$inside" keyring /usr/bin/python3 "$@" || status=$?
exit "$status"

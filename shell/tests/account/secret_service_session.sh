#!/usr/bin/env bash
# Runs a test program against a Secret Service of its own, with a throw-away home that is removed afterwards:
#
#   secret_service_session.sh keyring  PROGRAM [ARGUMENTS...]   a private D-Bus session with an unlocked keyring
#   secret_service_session.sh bus-only PROGRAM [ARGUMENTS...]   a private D-Bus session that nobody serves
#   secret_service_session.sh no-bus   PROGRAM [ARGUMENTS...]   no session bus at all
set -euo pipefail

(($# >= 2)) || { echo "secret_service_session.sh: usage: secret_service_session.sh keyring|bus-only|no-bus PROGRAM [ARGUMENTS...]" >&2; exit 2; }
mode=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support.sh"

missing=()
for tool in dbus-run-session:dbus gnome-keyring-daemon:gnome-keyring secret-tool:libsecret-tools; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if ((${#missing[@]})); then
    echo "secret_service_session.sh: missing Debian packages: ${missing[*]} (scripts/install-deps installs them)" >&2
    exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-secrets.XXXXXX")
trap 'rm -rf "$scratch" || echo "secret_service_session.sh: $scratch could not be removed" >&2' EXIT
mkdir -p "$scratch"/{home,data,cache,config,runtime,tmp}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY GNOME_KEYRING_CONTROL

# Not exec'd: the trap removes the scratch folder once the program has ended.
status=0
case "$mode" in
keyring)
    # A login keyring of its own, created and unlocked with a throw-away password, so that the Secret Service
    # never puts up a password prompt.
    inside='printf sorvi-secrets | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"'
    in_session_bus "$scratch/session-bus.log" -- bash -c "$inside" keyring "$@" || status=$?
    ;;
bus-only)
    # No service files: nothing can be started for a name nobody owns.
    cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    in_session_bus "$scratch/session-bus.log" --config-file="$scratch/bus.conf" -- "$@" || status=$?
    ;;
no-bus)
    "$@" || status=$?
    ;;
*)
    echo "secret_service_session.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
exit "$status"

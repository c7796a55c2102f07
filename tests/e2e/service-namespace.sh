#!/usr/bin/env bash
# Runs a command in a network and a mount namespace of its own, where the service's host is a loopback address:
# only the loopback interface exists there, up, and a private /etc/hosts maps the host to 127.0.0.1. Nothing the
# command starts can reach any other machine, and the real service's name never leaves it. Needs root (the
# runs are root on this machine); a later run that needs the service at its own name reuses it:
#
#   tests/e2e/service-namespace.sh --service-host HOST COMMAND [ARGUMENTS...]
set -euo pipefail

(($# >= 3)) && [[ "$1" == --service-host ]] || {
    echo "service-namespace.sh: usage: service-namespace.sh --service-host HOST COMMAND [ARGUMENTS...]" >&2
    exit 2
}
host=$2
shift 2
if [[ ! "$host" =~ ^[a-z0-9.-]+$ ]]; then
    echo "service-namespace.sh: $host is not a host name" >&2
    exit 2
fi

if [[ "${SORVI_SERVICE_NAMESPACE:-}" != "$host" ]]; then
    missing=()
    for tool in unshare:util-linux ip:iproute2 mount:mount; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
    done
    if ((${#missing[@]})); then
        echo "service-namespace.sh: missing Debian packages: ${missing[*]} (scripts/install-deps installs them)" >&2
        exit 1
    fi
    if [[ $(id -u) != 0 ]]; then
        echo "service-namespace.sh: making a network namespace needs root" >&2
        exit 1
    fi
    # Mounts made inside stay inside.
    SORVI_SERVICE_NAMESPACE=$host exec unshare --net --mount --propagation private \
        bash "${BASH_SOURCE[0]}" --service-host "$host" "$@"
fi

ip link set lo up
# Name look-ups that ask only for the address families the machine has (AI_ADDRCONFIG, as GLib's resolver does)
# count no family where 127.0.0.1 is the only address: a second loopback address makes IPv4 count.
ip address add 127.0.0.2/8 dev lo
hosts=$(mktemp "${TMPDIR:-/tmp}/sorvi-hosts.XXXXXX")
trap 'umount /tmp/.X11-unix 2>/dev/null; umount /etc/hosts 2>/dev/null; rm -f "$hosts"' EXIT
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n127.0.0.1\t%s\n' "$host" >"$hosts"
chmod 644 "$hosts"
mount --bind "$hosts" /etc/hosts
# The display's socket folder of its own: a display made in here is reached through the file socket by the
# engine's sandboxed processes (which have a network of their own, without this one's abstract sockets), and a
# display of the same number outside must not answer them.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
status=0
"$@" || status=$?
exit "$status"

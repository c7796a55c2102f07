#!/usr/bin/env bash
# The one runner of the end-to-end runs (every e2e entry of tests/CMakeLists.txt is one command of it) and of the
# benchmarks that need their session. It checks its tools, puts the run in a network of its own when the run
# needs the service at its own host, starts the run's private session and runs RUN.py there:
#
#   tests/e2e/run.sh RUN.py --program PROGRAM --artifacts DIR [--next NEW_PROGRAM] [--service DEV_SERVICE]
#       [--service-origin https://HOST] [--identifier ID] [--road ROAD] [--network-host HOST] [--no-session]
#       [-- ARGUMENTS...]
#
# RUN.py is a run beside this script, or the path of another script (a benchmark's). The run's flags go to it as
# given, the programs' paths made absolute, then the ARGUMENTS after --; every run reads them alike
# (harness.main):
#   --program         the program the run starts;
#   --next            the program's next version, which the run's update installs;
#   --service         tools/dev-service, which the run starts;
#   --service-origin  the service's origin, where the program reaches the service at its own host: the run goes in
#                     the network of its own (below), where that host is a loopback address;
#   --identifier      the program's identifier, under which it keeps its session token;
#   --road            the road of a run that has several (workspace_session.py);
#   --artifacts       the folder of the program's output and the run's pictures.
# The runner's own:
#   --network-host HOST  the network of its own for a run that names no service origin, with HOST a loopback
#                        address (the benchmarks: nothing they start reaches another machine);
#   --no-session         RUN.py without the session, straight in that network (bench/https_stacks.sh).
#
# The runs. With the real program (build/<preset>/shell/sorvi-desktop):
#   control_window.py     its control window and page bridge;
#   menu.py               its application menu and the ways out without a workspace;
#   installed_program.py  the program as the package installs it: its window class and icons.
# With sorvi_e2e_workspace, which adds a second window, `workspace`, on a page of a loopback HTTPS server:
#   bridge.py             the page bridge refuses that page what belongs to the control window;
#   bridge_limits.py      what would crash, stall or flood a program is refused from both windows;
#   reserved_sources.py   no page reaches the channel's reserved sources nor the host `moldura.localhost`;
#   menu_workspace.py     the menu bar of that window and the control window's close rule;
#   signals.py            SIGTERM, SIGINT and SIGHUP end it in order; a killed run's folder goes at the next start.
# With sorvi_e2e_session (--next sorvi_e2e_session_next) and tools/dev-service (--service):
#   updater.py            an update from the check at start to the restart into the new version;
#   workspace_session.py  the workspace against the service at its own host (--service-origin), one road a run
#                         (--road close, quit or update; update needs --next).
# With sorvi_e2e_service, which trusts the development service in the service's place, and tools/dev-service:
#   sign_in.py            signing in through the system browser at the service's own host (--service-origin,
#                         --identifier), the token kept, and forgotten once revoked.
#
# The network of its own (needs root; the runs are root on this machine): a network and a mount namespace where
# only the loopback interface exists, up, and a private /etc/hosts maps the host to 127.0.0.1, so that nothing the
# run starts reaches any other machine and the real service's name never leaves it. The runner enters it by
# starting itself again under unshare.
#
# The session: a fresh virtual display (Xvfb), a private D-Bus session bus, a login keyring of its own unlocked
# with a throw-away password, and a throw-away home, all removed afterwards.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support.sh"
arguments=("$@")
usage="run.sh: usage: run.sh RUN.py --program PROGRAM --artifacts DIR [FLAGS...] [-- ARGUMENTS...]"

# ---- the flags ----

(($#)) || { echo "$usage" >&2; exit 2; }
run=$1
shift
[[ "$run" == */* ]] || run="$here/$run"
[[ -f "$run" ]] || { echo "run.sh: no run at $run" >&2; exit 2; }
forwarded=()
network_host=""
session=1
while (($#)); do
    case "$1" in
    --no-session) session=0; shift; continue ;;
    --) shift; forwarded+=("$@"); break ;;
    --program | --next | --service | --service-origin | --identifier | --road | --artifacts | --network-host) ;;
    *) echo "run.sh: unknown argument $1" >&2; echo "$usage" >&2; exit 2 ;;
    esac
    (($# >= 2)) || { echo "run.sh: $1 needs a value" >&2; exit 2; }
    case "$1" in
    --program | --next | --service)
        [[ -x "$2" ]] || { echo "run.sh: no program at $2 ($1; build it first)" >&2; exit 1; }
        forwarded+=("$1" "$(realpath "$2")")
        ;;
    --service-origin)
        [[ "$2" == https://* ]] || { echo "run.sh: --service-origin $2 is not an https origin" >&2; exit 2; }
        # The origin's host, without its port.
        network_host=${2#https://}
        network_host=${network_host%%[:/]*}
        forwarded+=("$1" "$2")
        ;;
    --network-host) network_host=$2 ;;
    *) forwarded+=("$1" "$2") ;;
    esac
    shift 2
done
if [[ -n "$network_host" && ! "$network_host" =~ ^[a-z0-9.-]+$ ]]; then
    echo "run.sh: $network_host is not a host name" >&2
    exit 2
fi

# ---- the tools, checked once: before the runner starts itself again in the network ----

if [[ -z "$network_host" || "${SORVI_E2E_NETWORK:-}" != "$network_host" ]]; then
    # The runs make certificates (openssl), answer the service's authorization page (curl), read the keyring
    # (secret-tool) and sign updates (minisign); the menu's runs also read the menu bar through the accessibility
    # bus, and menubar.py says what is missing for that.
    tools=(openssl:openssl curl:curl secret-tool:libsecret-tools minisign:minisign /usr/bin/python3:python3)
    if ((session)); then
        tools+=(Xvfb:xvfb xauth:xauth dbus-run-session:dbus gnome-keyring-daemon:gnome-keyring xdotool:xdotool
            xwininfo:x11-utils xprop:x11-utils import:imagemagick)
    fi
    if [[ -n "$network_host" ]]; then
        tools+=(unshare:util-linux ip:iproute2 mount:mount)
    fi
    missing=()
    for tool in "${tools[@]}"; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
    done
    if ((${#missing[@]})); then
        echo "run.sh: missing Debian packages: $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')" \
            "(scripts/install-deps installs them)" >&2
        exit 1
    fi
fi

# ---- the network of its own ----

hosts=""
scratch=""
# What the run made, undone in the reverse order: the display, the session's folder, the network's mounts.
clean_up() {
    if [[ -n "$display_server" ]]; then
        kill "$display_server" 2>/dev/null || true
        wait "$display_server" 2>/dev/null || true
    fi
    if [[ -n "$scratch" ]]; then
        rm -rf "$scratch" || echo "run.sh: $scratch could not be removed" >&2
    fi
    if [[ -n "$hosts" ]]; then
        umount /tmp/.X11-unix 2>/dev/null || true
        umount /etc/hosts 2>/dev/null || true
        rm -f "$hosts"
    fi
}
trap clean_up EXIT

if [[ -n "$network_host" ]]; then
    if [[ "${SORVI_E2E_NETWORK:-}" != "$network_host" ]]; then
        if [[ $(id -u) != 0 ]]; then
            echo "run.sh: making a network namespace needs root" >&2
            exit 1
        fi
        # Mounts made inside stay inside.
        SORVI_E2E_NETWORK=$network_host exec unshare --net --mount --propagation private \
            bash "${BASH_SOURCE[0]}" "${arguments[@]}"
    fi
    ip link set lo up
    # Name look-ups that ask only for the address families the machine has (AI_ADDRCONFIG, as GLib's resolver
    # does) count no family where 127.0.0.1 is the only address: a second loopback address makes IPv4 count.
    ip address add 127.0.0.2/8 dev lo
    hosts=$(mktemp "${TMPDIR:-/tmp}/sorvi-hosts.XXXXXX")
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n127.0.0.1\t%s\n' "$network_host" >"$hosts"
    chmod 644 "$hosts"
    mount --bind "$hosts" /etc/hosts
    # The display's socket folder of its own: a display made in here is reached through the file socket by the
    # engine's sandboxed processes (which have a network of their own, without this one's abstract sockets), and a
    # display of the same number outside must not answer them.
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
fi

if ((!session)); then
    status=0
    /usr/bin/python3 "$run" "${forwarded[@]}" || status=$?
    exit "$status"
fi

# ---- the session ----

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-e2e.XXXXXX")
mkdir -p "$scratch"/{home,data,cache,config,runtime,tmp}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
export LC_ALL=C.UTF-8 GDK_BACKEND=x11 PYTHONDONTWRITEBYTECODE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY

start_virtual_display "$scratch" run.sh || exit 1

# Inside the private session bus: a login keyring of its own, created and unlocked with a throw-away password, so
# that the Secret Service never puts up a password prompt; then the run.
inside='printf sorvi-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"'
status=0
in_session_bus "$scratch/session-bus.log" -- bash -c "$inside" keyring /usr/bin/python3 "$run" "${forwarded[@]}" ||
    status=$?
exit "$status"

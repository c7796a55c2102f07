#!/usr/bin/env bash
# Starts the real program on a fresh virtual display with a private D-Bus session and a throw-away home, and checks
# its control window from the outside (control_window.py). The screenshot lands in <build>/artifacts.
#
#   tests/e2e/control-window.sh [--program build/<preset>/shell/sorvi-desktop] [--artifacts DIR] [--update-docs]
#
# --update-docs also copies the screenshot to docs/control-window.png, the picture the README shows.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
program="$repo/build/default/shell/sorvi-desktop"
artifacts=""
update_docs=()

while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    --update-docs) update_docs=(--update-docs); shift ;;
    *) echo "control-window.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
program=$(realpath "$program")
[[ -x "$program" ]] || { echo "control-window.sh: no program at $program (build the sorvi-desktop target)" >&2; exit 1; }
# build/<preset>/shell/sorvi-desktop keeps its artefacts in build/<preset>/artifacts.
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(dirname "$program")")/artifacts"

missing=()
for tool in xvfb-run:xvfb xauth:xauth dbus-run-session:dbus gnome-keyring-daemon:gnome-keyring xdotool:xdotool xwininfo:x11-utils xprop:x11-utils \
    import:imagemagick /usr/bin/python3:python3; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if ((${#missing[@]})); then
    echo "control-window.sh: missing Debian packages: ${missing[*]} (scripts/install-deps installs them)" >&2
    exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-e2e.XXXXXX")
trap 'rm -rf "$scratch" || echo "control-window.sh: $scratch could not be removed" >&2' EXIT
mkdir -p "$scratch"/{home,data,cache,config,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
export LC_ALL=C.UTF-8 GDK_BACKEND=x11 PYTHONDONTWRITEBYTECODE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# Inside the private session: a login keyring of its own, created and unlocked with a throw-away password, so that
# the Secret Service never puts up a password prompt.
inside='printf sorvi-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"'
status=0
# -a takes the first free display from -n on; a random start keeps parallel runs from racing for the same one.
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24" \
    dbus-run-session -- bash -c "$inside" keyring /usr/bin/python3 "$here/control_window.py" \
    --program "$program" --artifacts "$artifacts" --repo "$repo" "${update_docs[@]}" || status=$?
exit "$status"

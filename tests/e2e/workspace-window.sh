#!/usr/bin/env bash
# Starts the program with a second window, `workspace`, on a page of a loopback HTTPS server, in a session of its
# own (session.sh), and runs one check of it:
#   bridge.py            the page bridge refuses that page what belongs to the control window;
#   bridge_limits.py     what would crash, stall or flood a program is refused from both windows;
#   reserved_sources.py  no page reaches the channel's reserved sources nor the host `moldura.localhost`;
#   menu_workspace.py    the menu bar of that window and the control window's close rule.
#
#   tests/e2e/workspace-window.sh RUN.py [--program build/<preset>/tests/e2e/sorvi_e2e_workspace] [--artifacts DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
(($#)) || { echo "workspace-window.sh: usage: workspace-window.sh RUN.py [--program P] [--artifacts DIR]" >&2; exit 2; }
run=$1
shift
[[ -f "$here/$run" ]] || { echo "workspace-window.sh: no run $run beside it" >&2; exit 2; }
program="$repo/build/default/tests/e2e/sorvi_e2e_workspace"
artifacts=""

while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    *) echo "workspace-window.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
program=$(realpath "$program")
if [[ ! -x "$program" ]]; then
    echo "workspace-window.sh: no program at $program (build the sorvi_e2e_workspace target)" >&2
    exit 1
fi
# build/<preset>/tests/e2e/sorvi_e2e_workspace keeps its artefacts in build/<preset>/artifacts.
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(dirname "$(dirname "$program")")")/artifacts"

# The runs make their certificates with the openssl command. (The menu's run reads the menu bar through the
# accessibility bus; menubar.py says what is missing for that.)
if ! command -v openssl >/dev/null; then
    echo "workspace-window.sh: missing Debian package: openssl (scripts/install-deps installs it)" >&2
    exit 1
fi

exec bash "$here/session.sh" "$here/$run" --program "$program" --artifacts "$artifacts"

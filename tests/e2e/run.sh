#!/usr/bin/env bash
# Starts a program in a session of its own (session.sh) and runs one check of it from the outside. With the real
# program (build/<preset>/shell/sorvi-desktop):
#   control_window.py    its control window and page bridge;
#   menu.py              its application menu and the ways out without a workspace;
#   installed_program.py the program as the package installs it: its window class and icons.
# With sorvi_e2e_workspace, which adds a second window, `workspace`, on a page of a loopback HTTPS server:
#   bridge.py            the page bridge refuses that page what belongs to the control window;
#   bridge_limits.py     what would crash, stall or flood a program is refused from both windows;
#   reserved_sources.py  no page reaches the channel's reserved sources nor the host `moldura.localhost`;
#   menu_workspace.py    the menu bar of that window and the control window's close rule.
#   signals.py           SIGTERM, SIGINT and SIGHUP end it in order; a killed run's folder goes at the next start.
# The program's output and the screenshots land in the artefacts folder.
#
#   tests/e2e/run.sh RUN.py --program PROGRAM --artifacts DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="run.sh: usage: run.sh RUN.py --program PROGRAM --artifacts DIR"
(($#)) || { echo "$usage" >&2; exit 2; }
run=$1
shift
[[ -f "$here/$run" ]] || { echo "run.sh: no run $run beside it" >&2; exit 2; }
program=""
artifacts=""
while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ -n "$program" && -n "$artifacts" ]] || { echo "$usage" >&2; exit 2; }
program=$(realpath "$program")
[[ -x "$program" ]] || { echo "run.sh: no program at $program (build it first)" >&2; exit 1; }

# The workspace runs make their certificates with the openssl command. (The menu's runs read the menu bar
# through the accessibility bus; menubar.py says what is missing for that.)
if ! command -v openssl >/dev/null; then
    echo "run.sh: missing Debian package: openssl (scripts/install-deps installs it)" >&2
    exit 1
fi

exec bash "$here/session.sh" "$here/$run" --program "$program" --artifacts "$artifacts"

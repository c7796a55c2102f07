#!/usr/bin/env bash
# Starts the real program in a session of its own (session.sh) and runs one check of it from the outside:
#   control_window.py  its control window and page bridge;
#   menu.py            its application menu and the ways out without a workspace.
# The program's output and the screenshots land in <build>/artifacts.
#
#   tests/e2e/control-window.sh RUN.py [--program build/<preset>/shell/sorvi-desktop] [--artifacts DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
(($#)) || { echo "control-window.sh: usage: control-window.sh RUN.py [--program P] [--artifacts DIR]" >&2; exit 2; }
run=$1
shift
[[ -f "$here/$run" ]] || { echo "control-window.sh: no run $run beside it" >&2; exit 2; }
program="$repo/build/default/shell/sorvi-desktop"
artifacts=""

while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    *) echo "control-window.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
program=$(realpath "$program")
[[ -x "$program" ]] || { echo "control-window.sh: no program at $program (build the sorvi-desktop target)" >&2; exit 1; }
# build/<preset>/shell/sorvi-desktop keeps its artefacts in build/<preset>/artifacts.
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(dirname "$program")")/artifacts"

exec bash "$here/session.sh" "$here/$run" --program "$program" --artifacts "$artifacts"

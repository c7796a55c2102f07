#!/usr/bin/env bash
# Starts the real program in a session of its own (session.sh) and checks its application menu and the ways out
# without a workspace from the outside (menu.py). The program's output lands in <build>/artifacts.
#
#   tests/e2e/menu.sh [--program build/<preset>/shell/sorvi-desktop] [--artifacts DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
program="$repo/build/default/shell/sorvi-desktop"
artifacts=""

while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    *) echo "menu.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
program=$(realpath "$program")
[[ -x "$program" ]] || { echo "menu.sh: no program at $program (build the sorvi-desktop target)" >&2; exit 1; }
# build/<preset>/shell/sorvi-desktop keeps its artefacts in build/<preset>/artifacts.
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(dirname "$program")")/artifacts"

# The menu bar is read through the accessibility bus.
if ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null \
    || ! command -v /usr/libexec/at-spi-bus-launcher >/dev/null; then
    echo "menu.sh: missing Debian packages: at-spi2-core gir1.2-atspi-2.0 python3-gi (scripts/install-deps installs them)" >&2
    exit 1
fi

exec bash "$here/session.sh" "$here/menu.py" --program "$program" --artifacts "$artifacts"

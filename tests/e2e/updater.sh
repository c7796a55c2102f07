#!/usr/bin/env bash
# Starts the development service's update server and the test-only form of the program that asks it, in a session
# of its own (session.sh), and follows an update from the check at start to the restart into the new version
# (updater.py).
#
#   tests/e2e/updater.sh --program PROGRAM --next NEW_PROGRAM --service DEV_SERVICE [--artifacts DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program="" next="" service="" artifacts=""
while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --next) next=$2; shift 2 ;;
    --service) service=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    *) echo "updater.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
for file in "$program" "$next" "$service"; do
    [[ -x "$file" ]] || { echo "updater.sh: no program at '$file'" >&2; exit 1; }
done
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(realpath "$program")")/artifacts"
# The run signs the new version with the minisign command.
command -v minisign >/dev/null || { echo "updater.sh: missing Debian package: minisign (scripts/install-deps installs it)" >&2; exit 1; }

exec bash "$here/session.sh" "$here/updater.py" --program "$(realpath "$program")" --next "$(realpath "$next")" \
    --service "$(realpath "$service")" --artifacts "$artifacts"

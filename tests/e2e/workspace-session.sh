#!/usr/bin/env bash
# Runs the workspace end to end (workspace_session.py): the program and tools/dev-service together in a network
# of their own where the service's host is loopback (service-namespace.sh), in a session of its own (session.sh).
# One road a run: closing the workspace (the default), quitting with it open, or an update while it is open,
# which needs the program's new version (--next).
#
#   tests/e2e/workspace-session.sh --program build/<preset>/tests/e2e/sorvi_e2e_session
#       --dev-service build/<preset>/tools/dev-service/dev-service --service-origin https://HOST
#       [--road close|quit|update] [--next build/<preset>/tests/e2e/sorvi_e2e_session_next] [--artifacts DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program="" dev_service="" origin="" artifacts="" road=close next=""
while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --dev-service) dev_service=$2; shift 2 ;;
    --service-origin) origin=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    --road) road=$2; shift 2 ;;
    --next) next=$2; shift 2 ;;
    *) echo "workspace-session.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ -x "$program" && -x "$dev_service" && "$origin" == https://* ]] || {
    echo "workspace-session.sh: usage: --program PROGRAM --dev-service DEV_SERVICE --service-origin https://HOST" >&2
    exit 2
}
if [[ "$road" == update ]]; then
    [[ -x "$next" ]] || { echo "workspace-session.sh: the update road needs --next NEW_PROGRAM" >&2; exit 2; }
    # The run signs the new version with the minisign command.
    command -v minisign >/dev/null || {
        echo "workspace-session.sh: missing Debian package: minisign (scripts/install-deps installs it)" >&2
        exit 1
    }
    next=$(realpath "$next")
fi
program=$(realpath "$program")
dev_service=$(realpath "$dev_service")
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(dirname "$(dirname "$program")")")/artifacts"
host=${origin#https://}

exec bash "$here/service-namespace.sh" --service-host "$host" \
    bash "$here/session.sh" "$here/workspace_session.py" \
    --program "$program" --dev-service "$dev_service" --service-origin "$origin" --artifacts "$artifacts" \
    --road "$road" ${next:+--next "$next"}

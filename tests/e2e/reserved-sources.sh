#!/usr/bin/env bash
# Starts the program with a second window, `workspace`, on a page of a loopback HTTPS server, in a session of its
# own (session.sh), and checks that no page of it reaches the channel's reserved sources, `ipc.localhost` and the
# scheme `ipc`, nor the host `moldura.localhost` (reserved_sources.py).
#
#   tests/e2e/reserved-sources.sh [--program build/<preset>/tests/e2e/sorvi_e2e_workspace] [--artifacts DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
program="$repo/build/default/tests/e2e/sorvi_e2e_workspace"
artifacts=""

while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    *) echo "reserved-sources.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
program=$(realpath "$program")
if [[ ! -x "$program" ]]; then
    echo "reserved-sources.sh: no program at $program (build the sorvi_e2e_workspace target)" >&2
    exit 1
fi
# build/<preset>/tests/e2e/sorvi_e2e_workspace keeps its artefacts in build/<preset>/artifacts.
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(dirname "$(dirname "$program")")")/artifacts"

# The run makes its certificates with the openssl command.
if ! command -v openssl >/dev/null; then
    echo "reserved-sources.sh: missing Debian package: openssl (scripts/install-deps installs it)" >&2
    exit 1
fi

exec bash "$here/session.sh" "$here/reserved_sources.py" --program "$program" --artifacts "$artifacts"

#!/usr/bin/env bash
# Signs the real program in against the development service, in a session of its own (session.sh) inside a network
# and a hosts file of its own (service-namespace.sh): only loopback exists there, and the service's host names
# 127.0.0.1, where the development service answers on port 443 in the service's place (sign_in.py).
#
#   tests/e2e/sign-in.sh --program build/<preset>/tests/e2e/sorvi_e2e_service \
#       --service build/<preset>/tools/dev-service/dev-service --origin https://app.sorvi.com.br \
#       --identifier br.com.sorvi.desktop [--artifacts DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program="" service="" origin="" identifier="" artifacts=""
while (($#)); do
    case "$1" in
    --program) program=$2; shift 2 ;;
    --service) service=$2; shift 2 ;;
    --origin) origin=$2; shift 2 ;;
    --identifier) identifier=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    *) echo "sign-in.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
for needed in program service origin identifier; do
    [[ -n "${!needed}" ]] || { echo "sign-in.sh: --$needed is required" >&2; exit 2; }
done
program=$(realpath "$program")
service=$(realpath "$service")
[[ -x "$program" ]] || { echo "sign-in.sh: no program at $program (build the sorvi_e2e_service target)" >&2; exit 1; }
[[ -x "$service" ]] || { echo "sign-in.sh: no service at $service (build the dev-service target)" >&2; exit 1; }
# build/<preset>/tests/e2e/sorvi_e2e_service keeps its artefacts in build/<preset>/artifacts.
[[ -n "$artifacts" ]] || artifacts="$(dirname "$(dirname "$(dirname "$program")")")/artifacts"
host=${origin#https://}

missing=()
for tool in curl:curl openssl:openssl secret-tool:libsecret-tools; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if ((${#missing[@]})); then
    echo "sign-in.sh: missing Debian packages: ${missing[*]} (scripts/install-deps installs them)" >&2
    exit 1
fi

exec bash "$here/service-namespace.sh" --service-host "$host" \
    bash "$here/session.sh" "$here/sign_in.py" --program "$program" --service "$service" \
    --browser "$here/fake_browser.sh" --origin "$origin" --identifier "$identifier" --artifacts "$artifacts"

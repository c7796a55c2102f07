#!/usr/bin/env bash
# The system browser of the sign-in runs, made the default handler of https addresses in the run's throw-away home:
# it writes the address it is handed to its log, fetches the page (trusting only the development service's own
# authority), and answers the authorization page's form as a person would, with the choice the run asked for.
#
#   fake_browser.sh URL
#
# From the environment the program passes on: SORVI_E2E_BROWSER_LOG (the log, one line a step),
# SORVI_E2E_SERVICE_CA (the authority's PEM file) and SORVI_E2E_DECISION ("allow" or "refuse").
set -uo pipefail

url=${1:?usage: fake_browser.sh URL}
log=${SORVI_E2E_BROWSER_LOG:?}
authority=${SORVI_E2E_SERVICE_CA:?}
decision=${SORVI_E2E_DECISION:-allow}

echo "opened $url" >>"$log"
# The service's own host, as the program reaches it; never a proxy.
fetch() { curl --silent --show-error --fail --noproxy '*' --cacert "$authority" "$@"; }

if ! page=$(fetch "$url" 2>>"$log"); then
    echo "failed to fetch the page" >>"$log"
    exit 1
fi
action=$(sed -n 's|.*<form id="decision" method="post" action="\(/[^"]*\)">.*|\1|p' <<<"$page")
request=$(sed -n 's|.*name="request" value="\([0-9A-Fa-f]*\)".*|\1|p' <<<"$page")
if [[ -z "$action" || -z "$request" ]]; then
    echo "no authorization form on the page" >>"$log"
    exit 1
fi
origin=$(sed -n 's|^\(https://[^/]*\)/.*|\1|p' <<<"$url")
if ! answer=$(fetch --data "request=$request&decision=$decision" "$origin$action" 2>>"$log"); then
    echo "failed to send the decision" >>"$log"
    exit 1
fi
echo "decided $decision" >>"$log"

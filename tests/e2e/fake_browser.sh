#!/usr/bin/env bash
# The system browser of the end-to-end runs, made the default handler of http and https addresses in the run's
# throw-away home (harness.install_browser): it writes each address it is handed to its log, one line a step.
# Given a decision, it also fetches the page (trusting only the development service's own authority) and answers
# the authorization page's form as a person would, with the choice the run asked for.
#
#   fake_browser.sh --log LOG [--decision allow|refuse --authority CA.pem] URL
set -uo pipefail

log="" decision="" authority=""
while (($# > 1)); do
    case "$1" in
    --log) log=$2; shift 2 ;;
    --decision) decision=$2; shift 2 ;;
    --authority) authority=$2; shift 2 ;;
    *) break ;;
    esac
done
if (($# != 1)) || [[ -z "$log" ]] || [[ -n "$decision" && -z "$authority" ]]; then
    echo "usage: fake_browser.sh --log LOG [--decision allow|refuse --authority CA.pem] URL" >&2
    exit 2
fi
url=$1

echo "opened $url" >>"$log"
[[ -n "$decision" ]] || exit 0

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

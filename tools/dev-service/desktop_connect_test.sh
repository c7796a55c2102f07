#!/usr/bin/env bash
# Starts dev-service and runs its desktop connect over real HTTPS with curl (trusting only the authority in its
# folder): a connection allowed and one refused in the authorization page, the exchange before and after the
# decision, the session check before and after the sessions end, the devices page and its revoking, every reply
# the test switch can queue, and the approval on a plain GET that SORVI_DEV_APPROVE=1 turns on.
# Usage: desktop_connect_test.sh --service PROGRAM --work FOLDER
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
service_test_arguments "$@"

coproc SERVICE { exec "$service" --port 0 --folder "$certs" --exit-with-stdin --parent-pid $$ 2>"$work/service.err"; }
started+=("$SERVICE_PID")
listening_on "${SERVICE[0]}" "$work/service.err"

# call METHOD PATH [curl options...]: "STATUS BODY" on stdout.
call() {
  local method=$1 path=$2; shift 2
  curl --silent --show-error --cacert "$certs/ca.pem" --request "$method" --output "$work/body" \
    --write-out '%{http_code}' "$@" "$base$path" >"$work/status"
  printf '%s %s' "$(cat "$work/status")" "$(cat "$work/body")"
}
# The status alone.
code() { "$@" >/dev/null; cat "$work/status"; }
post_json() { call POST "$1" --header 'Content-Type: application/json' --data-binary "$2"; }
expect() { [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"; }
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
challenge_of() { printf %s "$1" | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=\n'; }

verifier=$(head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n')
challenge=$(challenge_of "$verifier")

# The start: a challenge of 43 characters and a platform, or nothing.
expect "a start without a challenge" "$(code post_json /api/desktop/start '{"platform":"windows"}')" 400
reply=$(post_json /api/desktop/start "{\"challenge\":\"$challenge\",\"platform\":\"windows\"}")
expect "the start's status" "${reply%% *}" 200
request_id=$(field "${reply#* }" request_id)
[[ $request_id =~ ^[0-9a-f]{32}$ ]] || fail "request id $request_id"
expect "the authorization path" "$(field "${reply#* }" authorize_path)" "/desktop/connect?request=$request_id"

# The authorization page offers the two choices for that request and no other.
page=$(call GET "/desktop/connect?request=$request_id")
expect "the page's status" "${page%% *}" 200
for part in 'method="post" action="/desktop/connect"' "name=\"request\" value=\"$request_id\"" \
            'id="allow" type="submit" name="decision" value="allow"' 'id="refuse" type="submit" name="decision" value="refuse"'; do
  grep -qF "$part" <<<"$page" || fail "the page lacks $part"
done
expect "an unknown request's page" "$(code call GET '/desktop/connect?request=00000000000000000000000000000000')" 404

# Until the person decides the exchange is pending, as often as it is asked; a wrong verifier never is.
exchange() { post_json /api/desktop/exchange "{\"request_id\":\"$1\",\"verifier\":\"$2\"}"; }
for _ in 1 2 3; do
  expect "a pending exchange" "$(exchange "$request_id" "$verifier")" '200 {"pending":true}'
done
expect "a wrong verifier" "$(code exchange "$request_id" "x$verifier")" 400

# Allowed: one session token, once.
expect "a decision without a choice" "$(code call POST /desktop/connect --data "request=$request_id")" 400
decided=$(call POST /desktop/connect --data "request=$request_id&decision=allow")
grep -q 'id="allowed"' <<<"$decided" || fail "allowing: $decided"
reply=$(exchange "$request_id" "$verifier")
expect "the token's status" "${reply%% *}" 200
token=$(field "${reply#* }" session_token)
[[ $token =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "session token $token"
expect "a second exchange" "$(code exchange "$request_id" "$verifier")" 404
expect "a second decision" "$(code call POST /desktop/connect --data "request=$request_id&decision=refuse")" 404

# The session check knows that token and no other, until the sessions end.
expect "the session" "$(call GET /api/session --cookie "sorvi_session=$token")" '200 {"authenticated":true}'
expect "another token" "$(call GET /api/session --cookie "sorvi_session=x$token")" '200 {"authenticated":false}'
expect "no cookie" "$(call GET /api/session)" '200 {"authenticated":false}'
expect "ending the sessions" "$(code call POST /__sessions/end --data '')" 204
expect "the ended session" "$(call GET /api/session --cookie "sorvi_session=$token")" '200 {"authenticated":false}'

# connect PLATFORM: a whole connection, allowed in the authorization page; its session token on stdout.
connect() {
  local verifier id reply
  verifier=$(head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n')
  reply=$(post_json /api/desktop/start "{\"challenge\":\"$(challenge_of "$verifier")\",\"platform\":\"$1\"}")
  id=$(field "${reply#* }" request_id)
  call POST /desktop/connect --data "request=$id&decision=allow" >/dev/null
  reply=$(exchange "$id" "$verifier")
  field "${reply#* }" session_token
}

# The devices page lists each connection; revoking one ends its session and no other.
first=$(connect linux)
second=$(connect '<b>windows</b>')
devices=$(call GET /desktop/devices)
expect "the devices page's status" "${devices%% *}" 200
mapfile -t ids < <(grep -o 'class="connection" data-id="[0-9a-f]*"' <<<"$devices" | grep -o '[0-9a-f]\{16\}')
expect "the connections listed" "${#ids[@]}" 2
grep -qF 'Sorvi desktop (linux)' <<<"$devices" || fail "the first connection's platform: $devices"
grep -qF '<b>' <<<"$devices" && fail "the devices page shows markup it was sent: $devices"
grep -qF "$first" <<<"$devices" && fail "the devices page shows a session token"
expect "revoking an unknown connection" "$(code call POST /desktop/devices --data 'revoke=0000000000000000')" 404
expect "revoking the first" "$(code call POST /desktop/devices --data "revoke=${ids[0]}")" 303
expect "the revoked session" "$(call GET /api/session --cookie "sorvi_session=$first")" '200 {"authenticated":false}'
expect "the other session" "$(call GET /api/session --cookie "sorvi_session=$second")" '200 {"authenticated":true}'
devices=$(call GET /desktop/devices)
grep -qF "data-id=\"${ids[0]}\"" <<<"$devices" && fail "the revoked connection is still listed"
grep -qF "data-id=\"${ids[1]}\"" <<<"$devices" || fail "the other connection is gone"
expect "revoking it again" "$(code call POST /desktop/devices --data "revoke=${ids[0]}")" 404
call POST /__sessions/end --data '' >/dev/null
grep -q 'id="no-connections"' <<<"$(call GET /desktop/devices)" || fail "the devices page after the sessions ended"

# Refused: the exchange says so with ok false.
reply=$(post_json /api/desktop/start "{\"challenge\":\"$challenge\",\"platform\":\"windows\"}")
refused_id=$(field "${reply#* }" request_id)
[ "$refused_id" != "$request_id" ] || fail "the same request id twice"
grep -q 'id="refused"' <<<"$(call POST /desktop/connect --data "request=$refused_id&decision=refuse")" || fail "refusing"
reply=$(exchange "$refused_id" "$verifier")
expect "the refused exchange's status" "${reply%% *}" 403
expect "the refused exchange's ok" "$(field "${reply#* }" ok)" False

# The switch: queued replies come first, in order, then the endpoint answers as before.
script() { post_json /__script "{\"path\":\"$1\",\"replies\":$2}"; }
expect "a path that is no endpoint" "$(code script /app '[]')" 400
expect "an unknown kind" "$(code script /api/session '[{"kind":"teapot"}]')" 400
expect "queueing" "$(code script /api/session '[
  {"body":"{\"pending\":true}"},
  {"status":401,"body":"{\"ok\":false}"},
  {"status":500,"body":"<html>Erro</html>","content_type":"text/html"},
  {"status":302,"location":"/elsewhere","body":"{}"},
  {"kind":"oversized"}]')" 204
expect "a queued answer" "$(call GET /api/session)" '200 {"pending":true}'
expect "a queued 401" "$(call GET /api/session)" '401 {"ok":false}'
expect "a queued 500" "$(call GET /api/session)" '500 <html>Erro</html>'
headers=$(curl --silent --cacert "$certs/ca.pem" --dump-header - --output /dev/null "$base/api/session")
grep -q '^HTTP/1.1 302' <<<"$headers" && grep -qi '^location: /elsewhere' <<<"$headers" || fail "a queued 302: $headers"
call GET /api/session >/dev/null
expect "an oversized body" "$(stat -c %s "$work/body")" 65537
expect "the session check again" "$(call GET /api/session)" '200 {"authenticated":false}'

# A body broken off half-way: curl reads part of it and reports the transfer cut short.
script /api/desktop/exchange '[{"kind":"break_off","body":"{\"session_token\":\"abcdef\"}"}]' >/dev/null
set +e
curl --silent --cacert "$certs/ca.pem" --data '{}' --output "$work/broken" "$base/api/desktop/exchange"
code=$?
set -e
expect "a broken-off body's curl exit" "$code" 18
expect "a broken-off body's part" "$(cat "$work/broken")" '{"session_tok'

# A body that stalls, and a request never answered, last until their release.
held_count() { call GET /__held | cut -d' ' -f2; }
script /api/desktop/start '[{"kind":"stall","body":"{\"request_id\":\"0123\"}"},{"kind":"no_answer","body":"{}"}]' >/dev/null
for kind in stall no_answer; do
  curl --silent --cacert "$certs/ca.pem" --data '{}' --output "$work/$kind" --write-out '%{http_code}' \
    "$base/api/desktop/start" >"$work/$kind.status" &
  pid=$!
  started+=("$pid")
  until_equal 1 held_count || true
  expect "the $kind held" "$(held_count)" 1
  kill -0 "$pid" 2>/dev/null || fail "the $kind ended before its release"
  call GET /__release >/dev/null
  wait "$pid" || true
done
expect "the stalled status" "$(cat "$work/stall.status")" 200
expect "the stalled part" "$(cat "$work/stall")" '{"request_'
expect "the late answer" "$(cat "$work/no_answer.status") $(cat "$work/no_answer")" '200 {}'

# With SORVI_DEV_APPROVE=1 the authorization page approves on a plain GET; the exchange then gives the token.
coproc APPROVING { SORVI_DEV_APPROVE=1 exec "$service" --port 0 --folder "$certs" --exit-with-stdin --parent-pid $$ 2>"$work/approving.err"; }
started+=("$APPROVING_PID")
main_base=$base
listening_on "${APPROVING[0]}" "$work/approving.err"
reply=$(post_json /api/desktop/start "{\"challenge\":\"$challenge\",\"platform\":\"linux\"}")
approved_id=$(field "${reply#* }" request_id)
expect "before the page is opened" "$(exchange "$approved_id" "$verifier")" '200 {"pending":true}'
grep -q 'id="allowed"' <<<"$(call GET "/desktop/connect?request=$approved_id")" || fail "the GET did not approve"
reply=$(exchange "$approved_id" "$verifier")
[[ $(field "${reply#* }" session_token) =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "no token after the approving GET: $reply"
expect "an unknown request, approving" "$(code call GET '/desktop/connect?request=00000000000000000000000000000000')" 404
base=$main_base
# Without the switch the same GET only shows the page (checked above: the exchange stayed pending after it).

stop_service "${SERVICE[1]}" "$SERVICE_PID"
echo "dev-service: the desktop connect and every queued reply answered as arranged"

#!/usr/bin/env bash
# Starts dev-service with a state folder, connects over real HTTPS with curl, stops it and starts it again:
# the connections and their sessions come back, and the devices page still lists and revokes them; a revoked one
# stays revoked across the next restart. A state file that is damaged or of another format stops the start with
# one line naming it and is left as it was. A second service on a port that is taken says that the address is
# in use and what likely holds it.
# Usage: state_test.sh --service PROGRAM --work FOLDER
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
service_test_arguments "$@"

state="$work/state"
file="$state/connections.json"

# start_service [PORT]: one service on the state folder, approving on a plain GET of the authorization page.
start_service() {
  coproc SERVICE { SORVI_DEV_APPROVE=1 exec "$service" --port "${1:-0}" --folder "$certs" --state "$state" \
    --exit-with-stdin --parent-pid $$ 2>"$work/service.err"; }
  started+=("$SERVICE_PID")
  listening_on "${SERVICE[0]}" "$work/service.err"
}
stop() { stop_service "${SERVICE[1]}" "$SERVICE_PID"; }

call() {
  local method=$1 path=$2; shift 2
  curl --silent --show-error --cacert "$certs/ca.pem" --request "$method" --output "$work/body" \
    --write-out '%{http_code}' "$@" "$base$path" >"$work/status"
  printf '%s %s' "$(cat "$work/status")" "$(cat "$work/body")"
}
code() { "$@" >/dev/null; cat "$work/status"; }
post_json() { call POST "$1" --header 'Content-Type: application/json' --data-binary "$2"; }
expect() { [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"; }
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
challenge_of() { printf %s "$1" | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=\n'; }
session() { call GET /api/session --cookie "sorvi_session=$1"; }
listed_ids() { grep -o 'class="connection" data-id="[0-9a-f]*"' <<<"$(call GET /desktop/devices)" | grep -o '[0-9a-f]\{16\}' || true; }

# connect PLATFORM: a whole connection; its session token on stdout.
connect() {
  local verifier id reply
  verifier=$(head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n')
  reply=$(post_json /api/desktop/start "{\"challenge\":\"$(challenge_of "$verifier")\",\"platform\":\"$1\"}")
  id=$(field "${reply#* }" request_id)
  call GET "/desktop/connect?request=$id" >/dev/null
  reply=$(post_json /api/desktop/exchange "{\"request_id\":\"$id\",\"verifier\":\"$verifier\"}")
  field "${reply#* }" session_token
}

# A first start with no file yet: nothing is listed, and the file comes with the first connection, the user's
# alone.
start_service
[ -e "$file" ] && fail "a state file before any connection"
expect "no connections at first" "$(listed_ids)" ""
first=$(connect linux)
second=$(connect windows)
[ -f "$file" ] || fail "no state file after the connections"
expect "the state folder's mode" "$(stat -c %a "$state")" 700
expect "the state file's mode" "$(stat -c %a "$file")" 600
ls "$state" | grep -v '^connections\.json$' && fail "a file left beside the state file"
mapfile -t before < <(listed_ids)
expect "two connections listed" "${#before[@]}" 2
stop

# The restart keeps both: the sessions are valid and the page lists the same connections.
start_service
expect "the first session after the restart" "$(session "$first")" '200 {"authenticated":true}'
expect "the second session after the restart" "$(session "$second")" '200 {"authenticated":true}'
mapfile -t after < <(listed_ids)
expect "the same connections listed" "${after[*]}" "${before[*]}"
grep -qF 'Sorvi desktop (linux)' <<<"$(call GET /desktop/devices)" || fail "the platform after the restart"
grep -qF "$first" <<<"$(call GET /desktop/devices)" && fail "the devices page shows a session token"

# Revoked after the restart: gone at once, and still gone after the next one; the other stays.
expect "revoking the first" "$(code call POST /desktop/devices --data "revoke=${before[0]}")" 303
expect "the revoked session" "$(session "$first")" '200 {"authenticated":false}'
stop
start_service
expect "the revoked session after a restart" "$(session "$first")" '200 {"authenticated":false}'
expect "the other session after a restart" "$(session "$second")" '200 {"authenticated":true}'
expect "only the other listed" "$(listed_ids)" "${before[1]}"
expect "revoking the revoked one again" "$(code call POST /desktop/devices --data "revoke=${before[0]}")" 404

# A second service on the port this one holds: one line, the cause and the likely holder.
held_port=$port
set +e
"$service" --port "$held_port" --folder "$certs" --state "$state" </dev/null >"$work/second.out" 2>"$work/second.err"
second_code=$?
set -e
expect "the second service's exit" "$second_code" 1
expect "the second service's lines" "$(wc -l <"$work/second.err")" 1
grep -qF "cannot listen on 127.0.0.1:$held_port: the address is in use" "$work/second.err" \
  || fail "the busy port's line: $(cat "$work/second.err")"
grep -qF 'another `make run`' "$work/second.err" || fail "the likely cause: $(cat "$work/second.err")"
[ -s "$work/second.out" ] && fail "the second service said it listens: $(cat "$work/second.out")"
expect "the first service still answers" "$(session "$second")" '200 {"authenticated":true}'

# Ending every session empties the kept list too.
call POST /__sessions/end --data '' >/dev/null
stop
start_service
expect "no session after they ended" "$(session "$second")" '200 {"authenticated":false}'
expect "nothing listed after they ended" "$(listed_ids)" ""
stop

# Damaged or foreign files: the service does not start, says which file and why in one line, and leaves it.
kept=$(tr -d "\n" <"$file")
valid_entry='{"id":"0123456789abcdef","token":"t","platform":"linux","since":"2026-01-01 00:00:00 UTC"}'
cases=(
  "cut off|${kept:0:20}|not JSON (a damaged or cut-off file)"
  "empty||not JSON (a damaged or cut-off file)"
  "not ours|{\"connections\":[]}|not a connection list of the development service"
  "an older format|{\"kind\":\"sorvi dev-service connections\",\"version\":0,\"connections\":[]}|written in format 0, this service reads format 1"
  "a later format|{\"kind\":\"sorvi dev-service connections\",\"version\":2,\"connections\":[]}|written in format 2, this service reads format 1"
  "no list|{\"kind\":\"sorvi dev-service connections\",\"version\":1}|has no list \"connections\""
  "an entry without a token|{\"kind\":\"sorvi dev-service connections\",\"version\":1,\"connections\":[$valid_entry,{\"id\":\"1\",\"platform\":\"linux\",\"since\":\"\"}]}|connection 2 has no text \"token\""
  "an entry not an object|{\"kind\":\"sorvi dev-service connections\",\"version\":1,\"connections\":[7]}|connection 1 is not an object"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name content reason <<<"$entry"
  printf '%s' "$content" >"$file"
  set +e
  "$service" --port 0 --folder "$certs" --state "$state" </dev/null >"$work/damaged.out" 2>"$work/damaged.err"
  damaged_code=$?
  set -e
  expect "$name: the exit" "$damaged_code" 1
  expect "$name: one line" "$(wc -l <"$work/damaged.err")" 1
  expect "$name: the line" "$(cat "$work/damaged.err")" \
    "dev-service: $file: $reason; remove it to start without connections"
  [ -s "$work/damaged.out" ] && fail "$name: the service said it listens: $(cat "$work/damaged.out")"
  expect "$name: the file is left as it was" "$(cat "$file")" "$content"
done

# A valid file written by hand is taken as it is.
printf '{"kind":"sorvi dev-service connections","version":1,"connections":[%s]}' "$valid_entry" >"$file"
start_service
expect "a kept session read from the file" "$(session t)" '200 {"authenticated":true}'
expect "its connection listed" "$(listed_ids)" "0123456789abcdef"

# What a save cut short may have left as the next file takes no token: a link is removed, not followed, and a
# file others may read is replaced by one of the user's alone.
elsewhere="$work/elsewhere"
printf 'not the service'"'"'s' >"$elsewhere"
chmod 644 "$elsewhere"
for left in link file; do
  if [ "$left" = link ]; then
    ln -s "$elsewhere" "$file.new"
  else
    printf 'left over' >"$file.new"
    chmod 644 "$file.new"
  fi
  token=$(connect linux)
  [ -L "$file" ] && fail "$left: the state file is a link"
  expect "$left: the state file's mode" "$(stat -c %a "$file")" 600
  grep -qF "$token" "$file" || fail "$left: the new session is not in the state file"
  [ -e "$file.new" ] || [ -L "$file.new" ] && fail "$left: the next file is left beside the state file"
  expect "$left: the file elsewhere" "$(cat "$elsewhere")" "not the service's"
done
stop
echo "dev-service: the connections outlived the restarts, and every damaged file was refused with its line"

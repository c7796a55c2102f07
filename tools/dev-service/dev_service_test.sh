#!/usr/bin/env bash
# Starts dev-service, fetches every route over real HTTPS with curl (trusting only the authority in its folder),
# reads its request log, and checks that it keeps its certificates and stops when its parent lets go.
# Usage: dev_service_test.sh --service PROGRAM --work FOLDER --service-origin ORIGIN
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
service_test_arguments "$@"
service_host=${origin#https://}

# The service reads our end of a pipe as its standard input and watches this shell besides.
coproc SERVICE { exec "$service" --port 0 --folder "$certs" --exit-with-stdin --parent-pid $$ 2>"$work/service.err"; }
service_pid=$SERVICE_PID
started+=("$service_pid")
listening_on "${SERVICE[0]}" "$work/service.err"
[ "$ca_line" = "ca $certs/ca.pem" ] || fail "second line: $ca_line"

for key in ca-key.pem server-key.pem; do
  [ "$(stat -c %a "$certs/$key")" = 600 ] || fail "$key is readable by others"
done

# fetch PATH [curl options...]: the body on stdout; fails on anything but 200.
fetch() {
  local path=$1; shift
  curl --silent --show-error --fail --cacert "$certs/ca.pem" "$@" "$base$path"
}
expected_log=""
seen() { expected_log+="{\"method\":\"$1\",\"path\":\"$2\",\"cookie\":$3}"$'\n'; }

body=$(fetch /app)
grep -q 'id="session" data-cookie="absent" data-length="0"' <<<"$body" || fail "/app without a cookie: $body"
for link in 'href="https://outside.example/from-workspace"' 'href="/api/document?id=1"' \
            'href="/files/extrato.csv" download' 'id="open-document"' 'id="pending-post"' 'id="beforeunload"' \
            'id="upload-running"' 'id="import-running"' 'id="message-text"' 'id="note-text"' 'id="assistant-draft"' \
            'window.workspaceBusy =' '"SorviImports", "SorviEvidence", "SorviDocuments"' 'captureDraft'; do
  grep -qF "$link" <<<"$body" || fail "/app lacks $link"
done
seen GET /app false

token=q3Ysk2C9ZyW0bS1c-7mJt_pDfXo4eRnVhLuAiGwKz8E
body=$(fetch /app --cookie "theme=dark; sorvi_session=$token; lang=pt")
grep -q 'data-cookie="present" data-length="43"' <<<"$body" || fail "/app with the session cookie: $body"
grep -qF "$token" <<<"$body" && fail "/app shows the session token"
seen GET /app true

body=$(fetch /app --cookie "sorvi_sessionx=abc; other=1")
grep -q 'data-cookie="absent"' <<<"$body" || fail "/app took another cookie for the session: $body"
seen GET /app true

body=$(fetch /desktop/devices --cookie "sorvi_session=abc")
grep -q 'data-cookie="present" data-length="3"' <<<"$body" || fail "/desktop/devices: $body"
seen GET /desktop/devices true

for path in /api/tax-dec /api/document /api/tax-export /api/book-export /api/tax-document /api/tax-full-dec \
            /api/library-document /api/pending-document /api/tax-full-document /api/tax-archive-document; do
  body=$(fetch "$path?id=7")
  grep -qF "data-path=\"$path\"" <<<"$body" || fail "$path: $body"
  seen GET "$path" false
done

headers=$(curl --silent --show-error --fail --cacert "$certs/ca.pem" --dump-header - --output "$work/download" \
  "$base/files/extrato.csv")
grep -qi '^content-disposition: attachment; filename="extrato.csv"' <<<"$headers" || fail "download: $headers"
[ -s "$work/download" ] || fail "the download is empty"
seen GET /files/extrato.csv false

# Paths are exact, not patterns.
for path in /files/extratoXcsv /app/ /nowhere; do
  code=$(curl --silent --cacert "$certs/ca.pem" --output /dev/null --write-out '%{http_code}' "$base$path")
  [ "$code" = 404 ] || fail "$path answered $code"
  seen GET "$path" false
done

# The certificate names the service's host too, for a client that maps it to loopback.
fetch /app --resolve "$service_host:$port:127.0.0.1" --output /dev/null "https://$service_host:$port/app" \
  || fail "the certificate does not name $service_host"
seen GET /app false
seen GET /app false

# The update server: the release handed in comes back as the manifest of each system, its package from
# the address the manifest names, and a case of the test's picking changes what it serves.
printf 'package bytes' >"$work/package"
curl --silent --show-error --fail --cacert "$certs/ca.pem" --data-binary "@$work/package" "$base/__updates/package"
curl --silent --show-error --fail --cacert "$certs/ca.pem" --data '{"version":"0.4.0","signature":"sig","notes":"n"}' \
  "$base/__updates/release"
manifest=$(fetch /stable/linux/x86_64/latest.json)
[ "$manifest" = '{"version":"0.4.0","notes":"n","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"signature":"sig","url":"'"$base"'/updates/package"}}}' ] \
  || fail "the manifest: $manifest"
[ "$(fetch /updates/package)" = "package bytes" ] || fail "the package"
curl --silent --show-error --fail --cacert "$certs/ca.pem" --data 'http-error' "$base/__updates/case"
code=$(curl --silent --cacert "$certs/ca.pem" --output /dev/null --write-out '%{http_code}' "$base/stable/windows/x86_64/latest.json")
[ "$code" = 500 ] || fail "the http-error case answered $code"
code=$(curl --silent --cacert "$certs/ca.pem" --data 'bogus' --output /dev/null --write-out '%{http_code}' "$base/__updates/case")
[ "$code" = 400 ] || fail "an unknown case answered $code"
seen POST /__updates/package false
seen POST /__updates/release false
seen GET /stable/linux/x86_64/latest.json false
seen GET /updates/package false
seen POST /__updates/case false
seen GET /stable/windows/x86_64/latest.json false
seen POST /__updates/case false

log=$(fetch /__log)
[ "$log"$'\n' = "$expected_log" ] || fail "the log:"$'\n'"$log"$'\n'"instead of:"$'\n'"$expected_log"

# A held write stays open until it is released.
curl --silent --cacert "$certs/ca.pem" --data "" --output /dev/null --write-out '%{http_code}' \
  "$base/__hold" >"$work/held" &
held_pid=$!
started+=("$held_pid")
until_equal 1 fetch /__held || fail "the write was never held"
grep -q '"method":"POST","path":"/__hold"' <<<"$(fetch /__log)" || fail "the held write is not in the log"
kill -0 "$held_pid" 2>/dev/null || fail "the held write was answered before its release"
curl --silent --show-error --cacert "$certs/ca.pem" --output /dev/null "$base/__release"
wait "$held_pid"
[ "$(cat "$work/held")" = 204 ] || fail "the held write answered $(cat "$work/held")"
[ "$(fetch /__held)" = 0 ] || fail "a write is still held after its release"

# The port is taken: a second service on it says so and ends.
set +e
"$service" --port "$port" --folder "$certs" --exit-with-stdin </dev/null >/dev/null 2>"$work/taken.err"
code=$?
set -e
[ "$code" = 1 ] && grep -q "cannot listen" "$work/taken.err" || fail "a taken port gave $code: $(cat "$work/taken.err")"

# Wrong arguments.
for arguments in "" "--port 0" "--folder $certs" "--port 70000 --folder $certs" "--port 0 --folder $certs --bogus"; do
  set +e
  # shellcheck disable=SC2086
  "$service" $arguments </dev/null >/dev/null 2>&1
  code=$?
  set -e
  [ "$code" = 2 ] || fail "arguments '$arguments' gave $code"
done

# A second start on the same folder keeps the authority and the server certificate, and ends with its parent.
authority_before=$(sha256sum <"$certs/ca.pem")
server_before=$(sha256sum <"$certs/server.pem")
sleep 600 &
parent_pid=$!
started+=("$parent_pid")
"$service" --port 0 --folder "$certs" --parent-pid "$parent_pid" </dev/null >"$work/second.out" 2>&1 &
second_pid=$!
started+=("$second_pid")
said_both_lines() { [ "$(wc -l <"$work/second.out")" -ge 2 ]; }
until_true said_both_lines || true
second_port=$(sed -n 's|^listening https://127\.0\.0\.1:||p' "$work/second.out")
[ -n "$second_port" ] && [ "$second_port" != "$port" ] || fail "second start: $(cat "$work/second.out")"
curl --silent --show-error --fail --cacert "$certs/ca.pem" --output /dev/null "https://127.0.0.1:$second_port/app" \
  || fail "the second service is not trusted through the same authority"
[ "$(sha256sum <"$certs/ca.pem")" = "$authority_before" ] || fail "the authority was made again"
[ "$(sha256sum <"$certs/server.pem")" = "$server_before" ] || fail "the server certificate was issued again"
kill "$parent_pid"
wait "$second_pid" || fail "the second service ended with $?"

# An authority that cannot be read is reported and left as it was.
mkdir "$work/broken"
echo "not a certificate" >"$work/broken/ca.pem"
echo "not a key" >"$work/broken/ca-key.pem"
set +e
"$service" --port 0 --folder "$work/broken" --exit-with-stdin </dev/null >/dev/null 2>"$work/broken.err"
code=$?
set -e
[ "$code" = 1 ] || fail "a broken authority gave $code"
[ "$(cat "$work/broken/ca.pem")" = "not a certificate" ] || fail "a broken authority was overwritten"

# Closing its standard input ends the first service.
stop_service "${SERVICE[1]}" "$service_pid"
echo "dev-service: every route answered and the service stopped"

# What the development service's test scripts share; sourced by them after `set -euo pipefail`.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Whatever a script started ends with it, so that a failure leaves nothing running behind.
started=()
cleanup() {
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# listening_on FD ERRORS: reads a service's first line from FD and sets port and base to where it listens.
listening_on() {
  local listening
  read -r -t 30 -u "$1" listening || fail "no first line: $(cat "$2")"
  [[ $listening =~ ^listening\ https://127\.0\.0\.1:([0-9]+)$ ]] || fail "first line: $listening"
  port=${BASH_REMATCH[1]}
  base="https://127.0.0.1:$port"
}

# until_equal EXPECTED COMMAND...: runs the command until it prints EXPECTED, for up to 30 s.
until_equal() {
  local expected=$1
  shift
  for _ in $(seq 300); do
    [ "$("$@")" = "$expected" ] && return 0
    sleep 0.1
  done
  return 1
}

# stop_service WRITE_END PID: closing its standard input ends a service, which must then end well.
stop_service() {
  local copy
  exec {copy}>&"$1"
  eval "exec $1>&-"
  exec {copy}>&-
  wait "$2" || fail "the service ended with $?"
}

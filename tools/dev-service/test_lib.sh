# What the development service's test scripts share; sourced by them after `set -euo pipefail`.

source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

# How long the scripts wait for a service to say or do something, stretched on a slow machine.
wait_seconds=$(scaled_seconds 30)

# service_test_arguments ARGS...: --service PROGRAM, --work FOLDER (emptied first) and, for the script that
# takes it, --service-origin ORIGIN; sets service, work, origin and certs (the service's folder in work).
service_test_arguments() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --service) service=$2; shift 2 ;;
      --work) work=$2; shift 2 ;;
      --service-origin) origin=$2; shift 2 ;;
      *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
  done
  rm -rf "$work"
  mkdir -p "$work"
  certs="$work/certs"
}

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
  read -r -t "$wait_seconds" -u "$1" listening || fail "no first line: $(cat "$2")"
  [[ $listening =~ ^listening\ https://127\.0\.0\.1:([0-9]+)$ ]] || fail "first line: $listening"
  port=${BASH_REMATCH[1]}
  base="https://127.0.0.1:$port"
}

# until_equal EXPECTED COMMAND...: runs the command until it prints EXPECTED, for up to the scripts' wait.
until_equal() {
  local expected=$1
  shift
  for _ in $(seq $((wait_seconds * 10))); do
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

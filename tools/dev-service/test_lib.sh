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

# listening_on FD ERRORS: reads a service's two first lines from FD; sets port and base to where it listens,
# and ca_line to the second line, which names its authority.
listening_on() {
  local listening
  read -r -t "$wait_seconds" -u "$1" listening || fail "no first line: $(cat "$2")"
  [[ $listening =~ ^listening\ https://127\.0\.0\.1:([0-9]+)$ ]] || fail "first line: $listening"
  port=${BASH_REMATCH[1]}
  base="https://127.0.0.1:$port"
  read -r -t "$wait_seconds" -u "$1" ca_line || fail "no second line"
}

# until_true COMMAND...: runs the command until it succeeds, for up to the scripts' wait.
until_true() {
  for _ in $(seq $((wait_seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# prints EXPECTED COMMAND...: whether the command prints EXPECTED.
prints() {
  local expected=$1
  shift
  [ "$("$@")" = "$expected" ]
}

# until_equal EXPECTED COMMAND...: runs the command until it prints EXPECTED, for up to the scripts' wait.
until_equal() { until_true prints "$@"; }

# stop_service WRITE_END PID: closing its standard input ends a service, which must then end well.
stop_service() {
  local copy
  exec {copy}>&"$1"
  eval "exec $1>&-"
  exec {copy}>&-
  wait "$2" || fail "the service ended with $?"
}

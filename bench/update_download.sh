#!/usr/bin/env bash
# The updater's check, download and verify of a signed update from a loopback HTTPS server, against curl plus
# `minisign -V` on the same file in the same run (not a test: it prints figures). Rounds alternate between the two;
# for each package size it prints the median times, their ratio, the program's peak memory growth and curl's peak
# memory. Then the CPU time of 20 session-check requests with one trust store for the client, against a handle for
# each request that loads the same roots again. Goals: at most 1.3x curl's time, at most 16 MiB of growth.
#
#   bench/update_download.sh [BUILD_DIR] [--rounds N] [--sizes "MIB ..."] [--before PROGRAM]
#
# BUILD_DIR defaults to build/default. With --before, the sorvi_bench_update of an earlier build runs in the same
# alternated rounds and gets a line of its own.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build="$repo/build/default"
rounds=5
sizes="10 100 250"
before=""
while (($#)); do
    case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    -*) echo "update_download.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done
program="$build/bench/sorvi_bench_update"
[[ -x "$program" ]] || { echo "update_download.sh: $program is not built" >&2; exit 1; }
for tool in curl minisign /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "update_download.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvi-bench-update.XXXXXX")
server_pid=""
cleanup() {
    local status=$?
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
for mib in $sizes; do
    bytes=$((mib * 1024 * 1024))
    head -c "$bytes" /dev/zero | tr '\0' x >"$work/$bytes"
    minisign -S -s "$work/release.key" -m "$work/$bytes" -x "$work/$bytes.minisig" >/dev/null
done

# The server reads its input until the end: a pipe kept open by this script holds it up.
mkfifo "$work/server-in"
"$program" serve "$work" <"$work/server-in" >"$work/port" &
server_pid=$!
exec 3>"$work/server-in"
for _ in $(seq 1 200); do
    [[ -s "$work/port" ]] && break
    sleep 0.05
done
port=$(head -n1 "$work/port")
[[ -n "$port" ]] || { echo "update_download.sh: the server did not start" >&2; exit 1; }
base="https://127.0.0.1:$port"
export NO_PROXY=127.0.0.1

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run_program PROGRAM SIZE TIMES-FILE: one check, download and verify; prints the peak growth in KiB.
run_program() {
    local program=$1 bytes=$2 times=$3 seconds grew size
    mkdir -p "$work/install"
    : >"$work/install/program"
    read -r seconds grew size < <("$program" download "$base/manifest/$bytes" "$work/release.pub" "$work/root.pem" \
        "$work/install/program")
    rm -rf "$work/install"
    echo "$seconds" >>"$times"
    echo "$grew $size"
}

printf '%-8s %12s %12s %7s %16s %14s\n' package "program (s)" "curl+minisign" ratio "program growth" "curl peak"
for mib in $sizes; do
    bytes=$((mib * 1024 * 1024))
    : >"$work/program-times"
    : >"$work/peer-times"
    : >"$work/before-times"
    growth=0
    before_growth=0
    curl_peak=0
    for round in $(seq 1 "$rounds"); do
        # The program's round: the package is staged beside a program file of its own.
        read -r grew size < <(run_program "$program" "$bytes" "$work/program-times")
        [[ "$size" == "$bytes" ]] || { echo "update_download.sh: the program staged $size of $bytes bytes" >&2; exit 1; }
        ((grew > growth)) && growth=$grew
        if [[ -n "$before" ]]; then
            read -r grew size < <(run_program "$before" "$bytes" "$work/before-times")
            ((grew > before_growth)) && before_growth=$grew
        fi

        # The peer's round on the same file from the same server.
        start=$(date +%s.%N)
        /usr/bin/time -f %M -o "$work/curl-rss" curl -sS --fail --cacert "$work/root.pem" -o "$work/fetched" \
            "$base/package/$bytes"
        minisign -V -q -p "$work/release.pub" -m "$work/fetched" -x "$work/$bytes.minisig" >/dev/null
        end=$(date +%s.%N)
        echo "$end - $start" | bc -l >>"$work/peer-times"
        rss=$(cat "$work/curl-rss")
        ((rss > curl_peak)) && curl_peak=$rss
        rm -f "$work/fetched"
    done
    program_median=$(median <"$work/program-times")
    peer_median=$(median <"$work/peer-times")
    ratio=$(echo "$program_median / $peer_median" | bc -l)
    printf '%-8s %12.3f %12.3f %6.2fx %12.1f MiB %10.1f MiB\n' "$mib MiB" "$program_median" "$peer_median" "$ratio" \
        "$(echo "$growth / 1024" | bc -l)" "$(echo "$curl_peak / 1024" | bc -l)"
    if [[ -n "$before" ]]; then
        before_median=$(median <"$work/before-times")
        printf '%-8s %12.3f %12s %6.2fx %12.1f MiB   (the earlier build)\n' "$mib MiB" "$before_median" "" \
            "$(echo "$before_median / $peer_median" | bc -l)" "$(echo "$before_growth / 1024" | bc -l)"
    fi
done

read -r rebuilt shared < <("$program" session "$base/session" "$work/root.pem" 20)
printf '\n20 session checks, CPU time: %.1f ms with the roots loaded for each request, %.1f ms with one store (%.1fx)\n' \
    "$rebuilt" "$shared" "$(echo "$rebuilt / $shared" | bc -l)"

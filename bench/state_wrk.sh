#!/usr/bin/env bash
# GET /api/state under load (not part of ctest): wrk with the bearer token
# against the test-support program, 8 and 64 connections, 10 s each, with
# latency percentiles. Two stations: a fresh one (small snapshot) and one
# whose mheard.dat holds 256 stations (a snapshot of some 60 KB). Afterwards
# each station must still answer.
#
# Usage: bench/state_wrk.sh [BUILD_DIR] [SECONDS]   (default: build/api, 10)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/api}
seconds=${2:-10}
source "$here/bench/start_station.sh"

state_size() {
    curl -s -H "Authorization: Bearer $STATION_TOKEN" "http://$1/api/state" | wc -c
}

run() {
    local label=$1 profile=$2
    start_station "$profile"
    echo "== $label: $addr, snapshot $(state_size "$addr") bytes"
    for c in 8 64; do
        echo "-- $c connections, ${seconds}s"
        wrk -t 4 -c "$c" -d "${seconds}s" --latency \
            -H "Authorization: Bearer $STATION_TOKEN" "http://$addr/api/state" |
            grep -E "Requests/sec|Latency |50%|75%|90%|99%|Socket errors|Non-2xx|requests in"
    done
    local code
    code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $STATION_TOKEN" "http://$addr/api/state")
    echo "-- still answering: HTTP $code"
}

mkdir -p "$work/fresh"
printf 'callsign=N0CALL\nbeacon_enabled=false\ninterface_vhf=127.0.0.1:9,0,10,false\n' >"$work/fresh/station.conf"
run "fresh station" "$work/fresh"

mkdir -p "$work/heard"
cp "$work/fresh/station.conf" "$work/heard/station.conf"
now=$(date +%s)
for i in $(seq 0 255); do
    printf 'ST%d-%d\t0\t0\t%d\t%d\tCQ\tRELAY*\n' "$i" $((i % 16)) $((i + 1)) "$now"
done >"$work/heard/mheard.dat"
run "256 MHeard entries" "$work/heard"

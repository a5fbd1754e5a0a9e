#!/usr/bin/env bash
# Station runtime benchmarks (not part of ctest):
#  1. wrk against /healthz of the test-support program, 8 and 64 connections,
#     10 s each; afterwards the station must still answer.
#  2. Idle cost: the station with one TCP interface connected to an idle TNC
#     stand-in (socat that never sends a byte), CPU time over 30 s from
#     /proc/PID/stat and the resident memory.
#
# Usage: bench/runtime_bench.sh [BUILD_DIR]   (default: build/runtime)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/runtime}
source "$here/bench/start_station.sh"
command -v socat >/dev/null || { echo "socat is not installed" >&2; exit 1; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

echo "== HTTP load on /healthz"
mkdir "$work/load"
start_station "$work/load"
for conns in 8 64; do
    threads=$(( conns < 4 ? conns : 4 ))
    echo "-- $conns connections, 10 s"
    wrk -t"$threads" -c"$conns" -d10s --latency "http://$addr/healthz" | sed 's/^/   /'
done
if [[ $(curl -s -m 5 "http://$addr/healthz") == ok ]] &&
   curl -s -m 5 -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $STATION_TOKEN" \
        "http://$addr/api/state" | grep -q 200; then
    echo "-- station answers after the load (healthz and /api/state)"
else
    echo "-- station does NOT answer after the load" >&2
    exit 1
fi
echo "-- resident memory after the load: $(rss_kib "$station_pid") KiB"
stop_station

echo "== Idle cost with one connected TCP TNC"
tnc_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat -u "TCP-LISTEN:$tnc_port,bind=127.0.0.1,reuseaddr" OPEN:/dev/null &
pids+=("$!")
sleep 0.2
mkdir "$work/idle"
cat >"$work/idle/station.conf" <<EOF
callsign=N0CALL-1
tnc=127.0.0.1:$tnc_port
beacon_enabled=false
digipeat_enabled=false
check_updates=false
EOF
start_station "$work/idle"
connected=no
for _ in $(seq 100); do
    if ss -Htn state established "( dport = :$tnc_port )" | grep -q .; then connected=yes; break; fi
    sleep 0.1
done
echo "-- TNC connection established: $connected"
sleep 2
hz=$(getconf CLK_TCK)
t0=$(cpu_ticks "$station_pid")
s0=$(date +%s.%N)
sleep 30
t1=$(cpu_ticks "$station_pid")
s1=$(date +%s.%N)
python3 - "$t0" "$t1" "$s0" "$s1" "$hz" <<'EOF'
import sys
t0, t1, s0, s1, hz = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
cpu = (t1 - t0) / hz
wall = s1 - s0
print(f"-- CPU time {cpu:.2f} s over {wall:.1f} s = {100 * cpu / wall:.2f} % of one core")
EOF
echo "-- resident memory: $(rss_kib "$station_pid") KiB"
stop_station

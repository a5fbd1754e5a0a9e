# The start-up the station benchmark scripts share (sourced, not run).
# Set $build to the build folder first. It gives: $support (the test-support
# program), $work (a temporary folder, removed at exit together with every
# process listed in $pids), an exported STATION_TOKEN, and the functions
# start_station and stop_station.

support=$build/xrn-runtime/station_test_support
[[ -x $support ]] || { echo "missing $support (build target station_test_support)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export STATION_TOKEN=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')

# Starts the support program on a profile folder; sets $station_pid and $addr.
start_station() {
    local profile=$1
    mkfifo "$profile.in"
    "$support" "$profile" <"$profile.in" >"$profile.out" 2>"$profile.err" &
    station_pid=$!
    pids+=("$station_pid")
    exec {hold}>"$profile.in"   # keeps standard input open
    for _ in $(seq 200); do
        addr=$(head -n1 "$profile.out" 2>/dev/null || true)
        [[ -n $addr ]] && return 0
        sleep 0.05
    done
    echo "station did not start: $(cat "$profile.err")" >&2
    exit 1
}

# Ends the station of the last start_station and checks it exited cleanly.
stop_station() {
    kill -TERM "$station_pid"
    wait "$station_pid" || { echo "station exited with status $?" >&2; exit 1; }
}

#!/bin/sh
# Stands in for the bridge program in the hardware API's tests. It lives in
# a test's own folder and takes its behaviour from files beside it: the
# watch mode from "watch_mode", the inspect result from the device text.
# Every start is logged to "starts.log", and a few moments of interest to
# "events", so that the tests can wait for them.
dir=$(dirname "$0")
echo "$1" >> "$dir/starts.log"

# Waits (at most about 15 s) until the test creates "release".
hold() {
  echo "$1" >> "$dir/events"
  n=0
  while [ ! -e "$dir/release" ] && [ $n -lt 750 ]; do sleep 0.02; n=$((n + 1)); done
}

case "$1" in
  --watch)
    mode=$(cat "$dir/watch_mode" 2>/dev/null)
    polls=0
    while :; do
      byte=$(dd bs=1 count=1 2>/dev/null)
      if [ -z "$byte" ]; then echo "watch end" >> "$dir/events"; exit 0; fi
      polls=$((polls + 1))
      case "$mode" in
        bang) printf '!no Bluetooth adapter\r\n'; exit 0 ;;
        mute) continue ;;
        hold) hold query ;;
      esac
      printf '[{"device":"AA:BB:CC:DD:EE:FF","name":"poll %s"}]\n' "$polls"
    done ;;
  --inspect)
    case "$2" in
      two) printf '{"a":1}\r\n{"b":2}\n' ;;
      notfound) echo 'Error: "device not found"' >&2; exit 1 ;;
      hold) hold inspect; printf '{"device":"hold"}\n' ;;
      *) printf '{"device":"%s"}\n' "$2" ;;
    esac
    exit 0 ;;
esac
exit 1

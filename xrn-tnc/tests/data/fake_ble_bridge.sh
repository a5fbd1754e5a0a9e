#!/bin/sh
# Stands in for the bridge program (and the interpreter) in the BLE
# transport's tests. A bridge run picks its behaviour from the device named
# in its profile; watch and inspect runs from FAKE_BLE_MODE and the device.
case "$1" in
  --watch)
    case "$FAKE_BLE_MODE" in
      bang) printf '!no Bluetooth adapter  \n'; echo $$ > "$(dirname "$0")/watch.pid"; exit 0 ;;
      exit) echo $$ > "$(dirname "$0")/watch.pid"; exit 0 ;;
    esac
    while :; do
      byte=$(dd bs=1 count=1 2>/dev/null)
      [ -z "$byte" ] && exit 0
      printf '[{"device":"AA:BB:CC:DD:EE:FF","name":null}]\n'
    done ;;
  --inspect)
    case "$2" in
      two) printf '{"a":1}\r\n{"b":2}\n' ;;
      empty) ;;
      notfound) echo 'Error: "device not found"' >&2; exit 1 ;;
      quietfail) exit 1 ;;
      *) printf '{"device":"%s"}\n' "$2" ;;
    esac
    exit 0 ;;
  --profile) profile="$2" ;;
  -I) printf 'R%s|%s|%s|%s\n' "$#" "$1" "$2" "$3"; printf '%s' "$5"; exec cat ;;
  *) profile=$(cat "$1") ;;
esac
case "$profile" in
  *'"echo"'*) printf R; exec cat ;;
  *'"args"'*) printf 'R%s|%s|%s\n' "$#" "$1" "${XRN_BLE_RESCAN-unset}"; exec cat ;;
  *'"refuse"'*) echo 'Error: "device not found"' >&2; exit 1 ;;
  *'"wrong"'*) printf X; exec sleep 30 ;;
  *'"silent"'*) exec sleep 30 ;;
  *'"lost"'*) printf R; read line; echo 'BLE device disconnected' >&2; exit 1 ;;
  *'"longerr"'*) printf 'Error:\tx%0600d\n' 0 >&2; exit 1 ;;
  *'"blank"'*) printf '   \t \n' >&2; exit 1 ;;
  *'"burst"'*) printf R; head -c 3000 /dev/zero | tr '\0' 'z'; exec cat ;;
  *'"stubborn"'*) printf 'R%s\n' "$$"; exec sleep 30 ;;
  *) printf R; exec cat ;;
esac

#!/usr/bin/env bash
# The real desktop program under Xvfb and a private session bus.
# First run, without a tray: window title and size hints, a screenshot with
# live state, a second start that hands over to the first, SIGTERM ending
# cleanly with the lock free, and the API token in no file of the profile.
# Second run, minimized, with a tray host and a notification server of the
# test's own (tray_peer.py): the item registers with its title, its menu is
# read and clicked over dbusmenu ("Open" shows the window, "Do not disturb"
# flips web.conf's presence and the check mark, "Data directory" hands the
# profile folder to the default file manager, "Quit" twice ends the program
# once with status 0 and the lock free), and the start notification arrives.
# The profile path holds a space, "%" and "#", which a file URI must escape.
# Before that, start-up failures (a bad argument, a set-up failure from
# web.conf): each shows its box, SIGTERM or SIGINT ends the program with
# status 1 while the box is open. Third run: the tray host starts 3 s after
# the program, and restarts once: the item registers both times, and Quit
# still ends the program. The window's application id and the notifications'
# desktop-entry hint agree (and equal XRN_LAUNCHER_ID, the installed
# launcher's name without ".desktop", when set).
#
# Usage: desktop_window_test.sh PROGRAM [SCREENSHOTS]; PROGRAM may lie
# outside the build tree (an installed or unpacked package).
set -euo pipefail
program="$1"
shots="${2:-$(dirname "$program")/screenshots}"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in xvfb-run dbus-run-session xprop xwininfo import flock jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# The bus peers use Debian's Python with its D-Bus bindings, whatever
# python3 comes first on PATH.
/usr/bin/python3 -c 'import dbus, dbus.service, dbus.mainloop.glib, gi.repository.GLib' 2>/dev/null ||
  { echo "SKIP: /usr/bin/python3 with python3-dbus and python3-gi is not installed"; exit 77; }
work="$(mktemp -d)"
home="$work/home %#1"
# The session's document portal may still be unmounting its FUSE folder
# under HOME when the bus goes; a leftover must not fail the test.
trap '{ fusermount -uz "$home/.cache/doc" || true; rm -rf "$work" || true; } 2>/dev/null' EXIT
mkdir -p "$shots"
export HOME="$home"
mkdir -p "$HOME"
unset APPDATA LOCALAPPDATA XDG_DATA_HOME XDG_CONFIG_HOME
export LSAN_OPTIONS="suppressions=$here/lsan_shell.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export XRN_WEBVIEW_CONSOLE=1 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
program="$1"; shots="$2"; work="$3"; peer="$4"
profile="$HOME/.local/share/Corvanth Station"
# Up to 30 s for a condition, so a loaded machine does not fail the test.
wait_until() {
  for _ in $(seq 1 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Start-up failures: the box is shown, a signal closes it, the status is 1.
has_window() { xwininfo -root -tree 2>/dev/null | grep -q "\"$1"; }
fails_on_signal() {  # SIGNAL COUNT BOX_TITLE_PREFIX EXPECTED_STDERR ARGS...
  local sig="$1" count="$2" title="$3" text="$4"
  shift 4
  "$program" "$@" >"$work/fail.out" 2>&1 &
  local fpid=$! status=0
  wait_until has_window "$title" || { echo "no start-up box for $*:"; cat "$work/fail.out"; kill -KILL "$fpid"; exit 1; }
  grep -qF "XRN Terminal: $text" "$work/fail.out" || { echo "stderr for $*:"; cat "$work/fail.out"; exit 1; }
  for _ in $(seq 1 "$count"); do kill "-$sig" "$fpid" 2>/dev/null || true; sleep 0.5; done
  for _ in $(seq 1 200); do kill -0 "$fpid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$fpid" 2>/dev/null; then echo "SIG$sig did not end the box for $*"; kill -KILL "$fpid"; exit 1; fi
  wait "$fpid" || status=$?
  [ "$status" -eq 1 ] || { echo "exit status $status after a start-up failure ($*)"; cat "$work/fail.out"; exit 1; }
}
fails_on_signal TERM 1 "XRN Terminal" "Unknown argument: --version" --version
fails_on_signal INT 1 "XRN Terminal" "Missing config path" --config
bad="$work/bad profile"
mkdir -p "$bad"
printf 'presence_mode=sometimes\n' >"$bad/web.conf"
fails_on_signal TERM 2 "XRN Terminal" "$bad/web.conf:1: invalid presence_mode" --config "$bad/station.conf"
grep -qF "$bad/web.conf:1: invalid presence_mode" "$bad/desktop.log" || { echo "set-up failure not logged"; exit 1; }

# After Quit: the program ends by itself within 30 s, with status 0.
quit_ends_cleanly() {  # OUTPUT_FILE WHEN
  local status=0
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "Quit did not end the program$2"; kill -TERM "$pid"; wait "$pid" || true; exit 1
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "exit status after Quit $status"; cat "$1"; exit 1; }
}

"$program" >"$work/first.out" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"XRN Terminal"'; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then echo "program ended early:"; cat "$work/first.out"; exit 1; fi
  sleep 0.1
done
xwininfo -root -tree | grep -q '"XRN Terminal"' || { echo "no window"; cat "$work/first.out"; exit 1; }
info="$(xwininfo -name 'XRN Terminal')"
echo "$info" | grep -q 'Width: 1280' || { echo "width: $info"; exit 1; }
echo "$info" | grep -q 'Height: 850' || { echo "height: $info"; exit 1; }
hints="$(xprop -name 'XRN Terminal' WM_NORMAL_HINTS)"
echo "$hints" | grep -q 'minimum size: 800 by 600' || { echo "hints: $hints"; exit 1; }
# The window carries the program's icon, found from the program's own folder.
has_icon() { xprop -name 'XRN Terminal' _NET_WM_ICON 2>/dev/null | grep -q 'Icon (64 x 64)'; }
wait_until has_icon || { echo "no window icon"; exit 1; }
app_id="$(xprop -name 'XRN Terminal' _GTK_APPLICATION_ID | sed -n 's/^_GTK_APPLICATION_ID(UTF8_STRING) = "\(.*\)"$/\1/p')"
[ -n "$app_id" ] || { echo "no application id on the window"; exit 1; }
if [ -n "${XRN_LAUNCHER_ID:-}" ] && [ "$app_id" != "$XRN_LAUNCHER_ID" ]; then
  echo "application id $app_id, launcher $XRN_LAUNCHER_ID.desktop"; exit 1
fi
# Let the page load and poll once before the picture.
sleep 4
import -window root "$shots/desktop-window.png" || true
# A second start hands over to the first and ends by itself.
timeout 20 "$program" >"$work/second.out" 2>&1 || { echo "second start failed"; cat "$work/second.out"; exit 1; }
kill -0 "$pid" || { echo "first instance gone after the second start"; exit 1; }
test -f "$profile/.station.lock"
if flock -n "$profile/.station.lock" true; then echo "lock not held while running"; exit 1; fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/first.out"; exit 1; }
flock -n "$profile/.station.lock" true || { echo "lock still held"; exit 1; }
grep -q 'Desktop backend ready (loopback only)' "$profile/desktop.log"
grep -q 'Tray: no StatusNotifierWatcher on the session bus' "$profile/desktop.log"
# The page's API requests carry the token: none of them was refused.
if grep -E 'status of 40[13]' "$work/first.out"; then echo "the page's API requests were refused"; exit 1; fi
# The token is 64 lower-case hex digits and lives only in memory.
if grep -rEl '[0-9a-f]{64}' "$profile" --exclude-dir=webview 2>/dev/null | grep -v 'operator\.' ; then
  echo "a token-like value was written to the profile"; exit 1
fi

# Second run: a tray host, a notification server and a default file manager.
mkdir -p "$work/bus" "$HOME/.local/share/applications" "$HOME/.config"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/opened"\n' "$work" >"$work/open-folder"
chmod +x "$work/open-folder"
printf '[Desktop Entry]\nType=Application\nName=Test folders\nExec=%s/open-folder %%f\nMimeType=inode/directory;\nNoDisplay=true\n' \
  "$work" >"$HOME/.local/share/applications/xrn-test-folders.desktop"
printf '[Default Applications]\ninode/directory=xrn-test-folders.desktop\n' >"$HOME/.config/mimeapps.list"
/usr/bin/python3 "$peer" serve "$work/bus" 2>"$work/peer.err" &
peer_pid=$!
wait_until test -f "$work/bus/ready" || { echo "the tray peer did not start"; cat "$work/peer.err"; exit 1; }
"$program" --minimized >"$work/tray.out" 2>&1 &
pid=$!
tray() { /usr/bin/python3 "$peer" tray "$work/bus"; }
click() { /usr/bin/python3 "$peer" click "$work/bus" "$@"; }
tray_ready() { [ -s "$work/bus/items" ] && tray >"$work/tray.json" 2>/dev/null && [ "$(jq '.items | length' "$work/tray.json")" -eq 5 ]; }
wait_until tray_ready || { echo "no tray item registered:"; cat "$work/tray.out" "$work/peer.err"; exit 1; }
[ "$(jq -r .title "$work/tray.json")" = "XRN Terminal" ] || { echo "tray title: $(cat "$work/tray.json")"; exit 1; }
tooltip="$(jq -r '.tooltip // empty | .[2]' "$work/tray.json")"
[ -z "$tooltip" ] || [ "$tooltip" = "XRN Terminal" ] || { echo "tray tooltip: $tooltip"; exit 1; }
[ "$(jq -r '[.items[].toggle] | join(",")' "$work/tray.json")" = ",checkmark,,," ] ||
  { echo "tray menu: $(cat "$work/tray.json")"; exit 1; }
map_state() { xwininfo -name 'XRN Terminal' 2>/dev/null | grep -q "Map State: $1"; }
# Minimized with a tray: the window exists but is not shown until "Open".
wait_until map_state IsUnMapped || { echo "window missing or shown while minimized"; exit 1; }
click 0
wait_until map_state IsViewable || { echo "Open did not show the window"; exit 1; }
presence() { grep -qx "presence_mode=$1" "$profile/web.conf"; }
dnd_mark() { tray >"$work/tray.json" && [ "$(jq '.items[1].state' "$work/tray.json")" -eq "$1" ]; }
presence auto || { echo "presence before the clicks: $(grep presence_mode "$profile/web.conf")"; exit 1; }
click 1
wait_until presence dnd || { echo "Do not disturb did not reach web.conf"; exit 1; }
wait_until dnd_mark 1 || { echo "check mark after do-not-disturb: $(cat "$work/tray.json")"; exit 1; }
click 1
wait_until presence auto || { echo "a second Do not disturb did not turn it off"; exit 1; }
wait_until dnd_mark 0 || { echo "check mark after the second click: $(cat "$work/tray.json")"; exit 1; }
click 2
wait_until test -s "$work/opened" || { echo "Data directory opened nothing:"; cat "$profile/desktop.log"; exit 1; }
[ "$(cat "$work/opened")" = "$profile" ] || { echo "Data directory opened '$(cat "$work/opened")'"; exit 1; }
# The start notification went through libnotify as plain summary and body.
# In the station's language (English by default), with the launcher's name.
started() { [ -s "$work/bus/notifications" ] && jq -e 'select(.summary == "Application started" and .body == "XRN Terminal is ready")' "$work/bus/notifications" >/dev/null; }
wait_until started || { echo "start notification: $(cat "$work/bus/notifications" 2>/dev/null)"; exit 1; }
hint="$(jq -r 'select(.summary == "Application started") | .desktop_entry' "$work/bus/notifications" | head -n1)"
[ "$hint" = "$app_id" ] || { echo "desktop-entry hint '$hint', application id '$app_id'"; exit 1; }
test -f "$profile/.station.lock"
if flock -n "$profile/.station.lock" true; then echo "lock not held while running"; exit 1; fi
# Quit, twice: the program stops once and ends by itself.
click 4 4
quit_ends_cleanly "$work/tray.out" ""
flock -n "$profile/.station.lock" true || { echo "lock still held after Quit"; exit 1; }
kill -TERM "$peer_pid"
wait "$peer_pid" || true

# Third run: the panel comes 3 s after the program (autostart at log-in),
# then restarts; the item registers with each host.
rm -rf "$work/bus"
mkdir -p "$work/bus"
"$program" --minimized >"$work/late.out" 2>&1 &
pid=$!
registrations() { [ -s "$work/bus/items" ] && [ "$(wc -l <"$work/bus/items")" -ge "$1" ]; }
sleep 3
kill -0 "$pid" || { echo "program ended before the tray host came:"; cat "$work/late.out"; exit 1; }
/usr/bin/python3 "$peer" serve "$work/bus" 2>"$work/peer.err" &
peer_pid=$!
wait_until registrations 1 || { echo "no tray item for a host that came late:"; cat "$work/late.out" "$work/peer.err"; exit 1; }
wait_until tray_ready || { echo "late tray menu: $(cat "$work/tray.json" 2>/dev/null)"; exit 1; }
kill -TERM "$peer_pid"
wait "$peer_pid" || true
/usr/bin/python3 "$peer" serve "$work/bus" 2>"$work/peer.err" &
peer_pid=$!
wait_until registrations 2 || { echo "no tray item after the host restarted:"; cat "$work/late.out" "$work/peer.err"; exit 1; }
grep -q 'Tray: host appeared' "$profile/desktop.log" || { echo "late host not logged"; exit 1; }
click 4
quit_ends_cleanly "$work/late.out" " after the host restarted"
kill -TERM "$peer_pid"
wait "$peer_pid" || true
echo "desktop window test passed"
INNER
dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" bash "$work/inner.sh" "$program" "$shots" "$work" "$here/tray_peer.py"

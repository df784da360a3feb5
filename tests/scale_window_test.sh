#!/usr/bin/env bash
# A window at --scale 2: twice the room's size, the room what --size says, the
# mouse in whole room units (a window pixel halved), and the poster it shows
# twice the size. Waits only on what the program reports (its lines, its
# recording, its exit).
#   scale_window_test.sh BINARY SOURCE_DIR
set -u
. "$(dirname "$0")/desktop_session.sh"
bin=$(readlink -f "$1")
desktop_begin xdotool
fail() { echo "FAILED: $*"; echo "--- stderr"; cat "$work/err.txt"; exit 1; }

desktop_start 1280x720

printf 'step 2\n' >"$work/script.txt"
mkdir -p "$work/home"
(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME= exec "$bin" --windowed --size 320x240 --scale 2 \
   --script script.txt --record rec.txt --dump-at-exit window.json) >"$work/out.txt" 2>"$work/err.txt" & ppid=$!
wait_for "live input from now on" "$work/err.txt" || fail "the window never took live input"
wid=$(xdotool search --sync --pid "$ppid" 2>/dev/null | head -1)
[ -n "$wid" ] || fail "no window"
xdotool windowactivate --sync "$wid" 2>/dev/null
geometry=$(xdotool getwindowgeometry "$wid" | grep -o '[0-9]*x[0-9]*')
[ "$geometry" = "640x480" ] || fail "the window is $geometry, not twice the room's 320x240"
xdotool mousemove --window "$wid" 301 201
wait_for "^mouse 150 100$" "$work/rec.txt" || fail "the mouse at window pixel (301, 201) is not at (150, 100) in the room: $(grep mouse "$work/rec.txt" | tail -1)"
xdotool key Escape
wait "$ppid"; code=$?
ppid=
[ "$code" -eq 0 ] || fail "the window run ended with code $code"
grep -q '"width":320' "$work/window.json" && grep -q '"height":240' "$work/window.json" ||
  fail "the room is not 320x240: $(grep -o '"width":[0-9]*,"height":[0-9]*' "$work/window.json")"
echo "ok: a 640x480 window over a 320x240 room, the mouse halved"

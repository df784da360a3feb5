#!/usr/bin/env bash
# Letters follow the keyboard's layout, live: under a French layout the key
# labelled Q (where a US keyboard has A) steps the post-processing mode and
# randomises nothing. Checked by the state the program writes when it ends.
#   keyboard_layout_test.sh BINARY SOURCE_DIR
set -u
. "$(dirname "$0")/desktop_session.sh"
bin=$(readlink -f "$1")
desktop_begin xdotool setxkbmap

desktop_start 1280x720
setxkbmap fr || { echo "SKIP: no French layout"; exit 77; }
xset r off 2>/dev/null

printf 'step 1\n' >"$work/script.txt"
(cd "$work" && exec "$bin" --seed 5 --script script.txt --dump-at-exit "$work/state.json") \
  >"$work/out.txt" 2>"$work/err.txt" & ppid=$!
for _ in $(seq 300); do grep -q "live input from now on" "$work/err.txt" 2>/dev/null && break; sleep 0.1; done
sleep 0.5
# xdotool types by the layout's labels: "q" is the key a US keyboard calls A.
xdotool key q; sleep 0.3
xdotool key Escape
for _ in $(seq 50); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
wait "$ppid"; code=$?
shade=$(grep -o '"shade":[0-9.e+-]*' "$work/state.json" | head -1 | cut -d: -f2)
size=$(grep -o '"size":[0-9.e+-]*' "$work/state.json" | head -1 | cut -d: -f2)
echo "exit $code, shade $shade, speed $size"
[ "$code" -eq 0 ] && [ "$shade" = "1" ] && [ "$size" = "4" ] && { echo "ok: the key labelled Q is Q under a French layout"; exit 0; }
echo "FAILED: the key labelled Q did not step the mode (or another key acted)"; cat "$work/err.txt"; exit 1

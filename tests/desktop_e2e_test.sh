#!/usr/bin/env bash
# The program as a user meets it: full screen on a real X display (Xvfb) under
# a window manager, driven by real keys and mouse through xdotool, checked by
# screenshots and by the state it writes when it ends.
#   desktop_e2e_test.sh BINARY SOURCE_DIR
set -u
bin=$(readlink -f "$1")
for tool in Xvfb openbox xdotool import convert xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
fail=0
cleanup() { kill "${ppid:-}" "${wpid:-}" "${xpid:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
[ -n "${KEEP_SHOTS:-}" ] && mkdir -p "$KEEP_SHOTS"

n=140; while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n+1)); done
Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & xpid=$!
export DISPLAY=":$n"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 & wpid=$!
sleep 0.7

check() {  # check DESCRIPTION CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
shot() { import -window root "$work/$1.png"; [ -n "${KEEP_SHOTS:-}" ] && cp "$work/$1.png" "$KEEP_SHOTS/"; }
# Mean brightness (0..1) of a W x H box whose top-left corner is (X, Y).
mean() { convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -colorspace Gray -format '%[fx:mean]' info:; }
brighter() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
json_number() { grep -o "\"$2\":-\?[0-9.e+-]*" "$1" | head -1 | cut -d: -f2; }
start() {  # start SCRIPT_TEXT (the script runs first, then live input)
  printf '%s\n' "$1" >"$work/script.txt"
  (cd "$work" && exec "$bin" --seed 5 --script script.txt --dump-at-exit "$work/state.json") \
    >"$work/out.txt" 2>"$work/err.txt" & ppid=$!
  # Live keys count only once the script is done: wait for the program to say so.
  for _ in $(seq 300); do grep -q "live input from now on" "$work/err.txt" 2>/dev/null && break; sleep 0.1; done
  sleep 0.5
}
finish() {
  xdotool key Escape
  for _ in $(seq 50); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$ppid" 2>/dev/null; then echo "FAILED: Esc did not end the program"; fail=1; kill "$ppid"; fi
  wait "$ppid"; code=$?
  check "Esc ends with exit code 0 (got $code)" [ "$code" -eq 0 ]
}
hold() { xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; sleep 0.1; }

# --- 1: generators, drawing, erasing, redirectors, every settings key --------
start "step 1"
shot empty
check "the picture starts empty" [ "$(mean empty 440 200 400 300)" = 0 ]
xdotool key g; sleep 1; shot generating
check "G releases particles at the centre" brighter "$(mean generating 620 340 40 40)" 0.01
xdotool mousemove 200 300; sleep 0.2
hold space 0.5; shot drawn
check "space draws at the mouse" brighter "$(mean drawn 170 270 60 60)" 0.01
hold shift 0.7; sleep 0.3; shot erased
check "shift erases at the mouse" [ "$(mean erased 150 250 100 100)" = 0 ]
xdotool mousemove 1000 200; sleep 0.2; xdotool key l; sleep 0.4; shot well
check "L shows a redirector at the mouse" brighter "$(mean well 980 180 40 40)" 0.05
xdotool key f; sleep 0.4; shot hidden
check "F hides the redirectors" brighter "$(mean well 980 180 40 40)" "$(mean hidden 980 180 40 40)"
hold 8 0.5
hold 4 0.3
hold 5 0.2
hold y 0.2
for k in 0 0 9 1 2 k i o u p j e e s w; do xdotool key "$k"; sleep 0.08; done
hold z 0.2
finish
s="$work/state.json"
check "the room is the display's size" test "$(json_number "$s" width)" = 1280 -a "$(json_number "$s" height)" = 720
check "generation is on" [ "$(json_number "$s" generate)" = 1 ]
check "7/8 spun the generators" brighter "$(json_number "$s" rots)" 5
check "3/4 sped the particles up" brighter "$(json_number "$s" size)" 6
check "5/6 changed the turning" brighter 20 "$(json_number "$s" ang)"
check "T/Y changed the nudge angle" brighter "$(json_number "$s" redirection)" 182
check "0 and 9 set the generators" [ "$(json_number "$s" segs)" = 4 ]
for pair in jitter:1 speedretro:0 angretro:0 colretro:0 jitterretro:0 joint:1 edge:0 style:1 shredir:0; do
  check "key for ${pair%%:*}" [ "$(json_number "$s" "${pair%%:*}")" = "${pair##*:}" ]
done
check "the redirector stands where L was pressed" grep -q '"wells":\[{"x":1000,"y":200}\]' "$s"

# --- 2: a redirector visibly bends a straight trail; R starts over ------------
# Straight rays (turning 0) from the centre; the 330-degree ray runs down and right.
start "down 5
step 20
up 5
press g
step 120"
shot rays
ray_x=$((640 + 260 * 866 / 1000 - 5)); ray_y=$((360 + 260 / 2 - 5))
check "a straight ray reaches far out" brighter "$(mean rays $ray_x $ray_y 10 10)" 0.01
# The redirector sits beside the ray, not on it: a particle heading straight
# for a redirector's centre is pulled along its own heading and does not bend.
xdotool mousemove $((640 + 104 + 15)) $((360 + 60 - 26)); sleep 0.2
xdotool key l; sleep 1.5; shot bent
check "the redirector bends the ray away from its old line" brighter "$(mean rays $ray_x $ray_y 10 10)" "$(mean bent $ray_x $ray_y 10 10)"
xdotool key r; sleep 1; shot restarted
check "R starts over with an empty picture" [ "$(mean restarted 440 200 400 300)" = 0 ]
finish
check "after R every setting is back at its default" test "$(json_number "$work/state.json" ang)" = 20 -a "$(json_number "$work/state.json" generate)" = 0
check "after R no redirector is left" grep -q '"wells":\[\]' "$work/state.json"

[ "$fail" -eq 0 ] && echo "all desktop checks passed"
exit "$fail"

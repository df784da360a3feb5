#!/usr/bin/env bash
# The program as a user meets it: full screen on a real X display (Xvfb) under
# a window manager, driven by real keys and mouse through xdotool, checked by
# screenshots and by the state it writes when it ends. Paced by the program's
# own recording, never by the clock (see the helpers below).
#   desktop_e2e_test.sh BINARY SOURCE_DIR
set -u
bin=$(readlink -f "$1")
for tool in Xvfb openbox xdotool import convert xdpyinfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
cleanup() {
  kill "${ppid:-}" "${wpid:-}" "${xpid:-}" 2>/dev/null; wait 2>/dev/null
  [ -n "${KEEP_SHOTS:-}" ] && cp "$work"/*.txt "$work"/*.json "$KEEP_SHOTS/" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP_SHOTS:-}" ] && mkdir -p "$KEEP_SHOTS"

. "$(dirname "$0")/check.sh"
shot() { import -window root "$work/$1.png"; [ -n "${KEEP_SHOTS:-}" ] && cp "$work/$1.png" "$KEEP_SHOTS/"; }
# Mean brightness (0..1) of a W x H box whose top-left corner is (X, Y).
mean() { convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -colorspace Gray -format '%[fx:mean]' info:; }
# The share (0..1) of a box's pixels that are lit: some channel above 10%. Unlike
# the mean it does not depend on the colour a trail has reached (a deep blue is dim).
lit() { convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -separate -evaluate-sequence max -threshold 10% -format '%[fx:mean]' info:; }
brighter() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
json_number() { grep -o "\"$2\":-\?[0-9.e+-]*" "$1" | head -1 | cut -d: -f2; }
same() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a + 0 == b + 0) }'; }
# An angle as the keys keep it, in 0 ... 360.
wrapped() { awk -v v="$1" 'BEGIN { while (v > 360) v -= 360; while (v < 0) v += 360; print v }'; }
# How many steps the recording shows KEY held, over the whole run.
held() { awk -v k="$1" '$0 == "down " k { on = 1; next } $0 == "up " k { on = 0 } on && $1 == "step" { n += $2 } END { print n + 0 }' "$rec"; }

# Nothing here waits for a time: a busy machine runs the program at any pace.
# The run is recorded (--record), and the recording, which the program writes
# out as it goes, says which keys and mouse moves each step took and how many
# steps have run; every action waits until the recording shows it taken, and
# every picture until enough steps have run since. A wait gives up, failing
# the test, only if the program shows no progress for a long while.
rec="$work/recording.txt"
patience=${E2E_PATIENCE:-240}  # seconds without the awaited line before giving up
until_true() {  # until_true WHAT COMMAND...: polls COMMAND until it succeeds
  local what=$1 tries=$((patience * 20)); shift
  until "$@"; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || { [ -n "${ppid:-}" ] && ! kill -0 "$ppid" 2>/dev/null; }; then
      echo "FAILED: never came: $what"; fail=1; return 1
    fi
    sleep 0.05
  done
}
lines() { if [ -e "$rec" ]; then wc -l <"$rec"; else echo 0; fi; }
# The number of the first line after line $1 that reads $2; false while there is none.
first_after() { awk -v m="$1" -v l="$2" 'NR > m && $0 == l { print NR; found = 1; exit } END { exit !found }' "$rec"; }
line_after() { first_after "$@" >/dev/null; }
steps_after() { awk -v m="$1" 'NR > m && $1 == "step" { s += $2 } END { print s + 0 }' "$rec"; }
has_steps() { [ "$(steps_after "$1")" -ge "$2" ]; }
# await LINE_NUMBER TEXT: waits for TEXT recorded after that line; $at is its line number.
await() { at=; until_true "'$2'" line_after "$1" "$2" && at=$(first_after "$1" "$2"); }
steps() { until_true "$2 steps after line $1" has_steps "$1" "$2"; }  # steps LINE_NUMBER COUNT
name() { case $1 in Escape) echo esc ;; *) echo "$1" ;; esac; }
press() {  # press KEY [STEPS]: the key taken by a step, then STEPS steps run from that one
  local m; m=$(lines); xdotool key "$1"
  await "$m" "down $(name "$1")" && steps "$at" "${2:-1}"
}
hold() {  # hold KEY STEPS: the key is down for at least STEPS steps
  local m; m=$(lines); xdotool keydown "$1"
  await "$m" "down $(name "$1")" && steps "$at" "$2"
  xdotool keyup "$1"; await "${at:-$m}" "up $(name "$1")"
}
move() {  # move X Y: the mouse is there for the steps that follow
  local m; m=$(lines); xdotool mousemove "$1" "$2"; await "$m" "mouse $1 $2"
}
start() {  # start SCRIPT_TEXT (the script runs first, then live input)
  printf '%s\n' "$1" >"$work/script.txt"
  rm -f "$rec"
  (cd "$work" && exec "$bin" --seed 5 --script script.txt --dump-at-exit "$work/state.json" --record "$rec") \
    >"$work/out.txt" 2>"$work/err.txt" & ppid=$!
  # Live keys count only once the script is done: the program says so.
  until_true "the end of its script" grep -q "live input from now on" "$work/err.txt"
  # Keys reach the window once it has the focus: an unbound key (X) is sent
  # until a step takes it.
  local m
  for _ in $(seq 100); do
    m=$(lines); xdotool key x
    until_true "X taken or 30 steps run" x_taken_or_30_steps "$m" || return
    line_after "$m" "down x" >/dev/null && return
  done
  echo "FAILED: the window never took a key"; fail=1
}
x_taken_or_30_steps() { line_after "$1" "down x" >/dev/null || has_steps "$1" 30; }
finish() {
  xdotool key Escape
  until_true "its end after Esc" eval '! kill -0 "$ppid" 2>/dev/null'
  kill "$ppid" 2>/dev/null
  wait "$ppid"; code=$?
  check "Esc ends with exit code 0 (got $code)" [ "$code" -eq 0 ]
}

n=140; while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n+1)); done
Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & xpid=$!
export DISPLAY=":$n"
until_true "an X display" eval 'xdpyinfo >/dev/null 2>&1' || exit 1
openbox >"$work/openbox.log" 2>&1 & wpid=$!
# The window manager is at work once it names itself on the root window.
until_true "a window manager" eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || exit 1

# --- 1: generators, drawing, erasing, redirectors, every settings key --------
start "step 1"
shot empty
check "the picture starts empty" [ "$(mean empty 440 200 400 300)" = 0 ]
press g 60; shot generating
check "G releases particles at the centre" brighter "$(lit generating 620 340 40 40)" 0.02
move 200 300
hold space 30; shot drawn
check "space draws at the mouse" brighter "$(lit drawn 170 270 60 60)" 0.01
hold shift 40; steps "$(lines)" 20; shot erased
check "shift erases at the mouse" [ "$(mean erased 150 250 100 100)" = 0 ]
move 1000 200; press l 20; shot well
check "L shows a redirector at the mouse" brighter "$(mean well 980 180 40 40)" 0.05
press f 20; shot hidden
check "F hides the redirectors" brighter "$(mean well 980 180 40 40)" "$(mean hidden 980 180 40 40)"
hold 8 10
hold 4 5
hold 5 5
hold y 5
for k in 0 0 9 1 2 k i o u p j e e s w; do press "$k"; done
hold z 5
finish
[ -n "${KEEP_SHOTS:-}" ] && cp "$rec" "$KEEP_SHOTS/recording-1.txt" && cp "$work/state.json" "$KEEP_SHOTS/state-1.json"
s="$work/state.json"
check "the room is the display's size" test "$(json_number "$s" width)" = 1280 -a "$(json_number "$s" height)" = 720
check "generation is on" [ "$(json_number "$s" generate)" = 1 ]
# Each held key acted once a step for exactly the steps the recording shows it held.
n8=$(held 8) n4=$(held 4) n5=$(held 5) ny=$(held y)
check "8 spun the generators for the $n8 steps it was held" same "$(json_number "$s" rots)" "$(wrapped $((0 + n8)))"
check "4 sped the particles up for the $n4 steps it was held" same "$(json_number "$s" size)" $((4 + n4))
check "5 lessened the turning for the $n5 steps it was held" same "$(json_number "$s" ang)" "$(wrapped $((20 - n5)))"
check "Y widened the nudge angle for the $ny steps it was held" same "$(json_number "$s" redirection)" "$(wrapped $((180 + ny)))"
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
check "a straight ray reaches far out" brighter "$(lit rays $ray_x $ray_y 10 10)" 0.05
# The redirector sits beside the ray, not on it: a particle heading straight
# for a redirector's centre is pulled along its own heading and does not bend.
move $((640 + 104 + 15)) $((360 + 60 - 26))
press l 90; shot bent
check "the redirector bends the ray away from its old line" brighter "$(lit rays $ray_x $ray_y 10 10)" "$(lit bent $ray_x $ray_y 10 10)"
press r 60; shot restarted
check "R starts over with an empty picture" [ "$(mean restarted 440 200 400 300)" = 0 ]
finish
check "after R every setting is back at its default" test "$(json_number "$work/state.json" ang)" = 20 -a "$(json_number "$work/state.json" generate)" = 0
check "after R no redirector is left" grep -q '"wells":\[\]' "$work/state.json"

[ "$fail" -eq 0 ] && echo "all desktop checks passed"
exit "$fail"

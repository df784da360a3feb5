#!/usr/bin/env bash
# A window against the display: one larger than the display leaves for windows
# is refused in one line naming the largest scale that fits (headless has no
# such bound). A window resized, or taken to full screen by F11, keeps its room
# and shows the frame centred on black at the largest whole factor that fits;
# the mouse maps through the same fit, and F11 never reaches the recording, which
# replays to the state the window ended in. Both back ends, as each presents in
# its own way. Waits only on what the program and the window system report.
#   fit_window_test.sh BINARY SOURCE_DIR
set -u
. "$(dirname "$0")/desktop_session.sh"
bin=$(readlink -f "$1")
desktop_begin xdotool import convert
fail() { echo "FAILED: $*"; echo "--- stderr"; cat "$work/err.txt" 2>/dev/null; exit 1; }

desktop_start 1280x720

while IFS=$'\t' read -r options says; do
  "$bin" $options --steps 1 >"$work/out.txt" 2>"$work/err.txt"; code=$?
  [ "$code" -ne 0 ] && [ "$(grep -c . "$work/err.txt")" -eq 1 ] && grep -q -- "$says" "$work/err.txt" ||
    fail "$options: code $code, not one line saying '$says'"
done <<'EOF'
--windowed --size 640x480 --scale 2	1280x960 window .*--scale 1 is the largest that fits
--windowed --size 1400x700	no scale fits
EOF
"$bin" --headless --renderer software --size 1400x700 --scale 2 --steps 1 2>"$work/err.txt" ||
  fail "headless, a room larger than the display is refused"

# The window's geometry as the window system has it, once it is WxH.
wait_size() {
  for _ in $(seq 600); do
    [ "$(xdotool getwindowgeometry "$wid" 2>/dev/null | grep -o '[0-9]*x[0-9]*')" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# Puts the pointer at window point (X, Y) until the recording says the mouse
# is at room point "A B": the window system may deliver a motion before the
# window's new size, which the next motion then corrects.
move_until() {
  local x=$1 y=$2 want="^mouse $3$"
  for _ in $(seq 60); do
    xdotool mousemove --window "$wid" "$((x + 1))" "$y" mousemove --window "$wid" "$x" "$y"
    for _ in $(seq 20); do grep -q "$want" "$work/rec.txt" 2>/dev/null && return 0; sleep 0.1; done
  done
  return 1
}
# The window's picture, W x H: black round the frame centred from (X, Y), and
# the title's ink starting at the frame's (10, 0) times K (within a room unit).
check_picture() {
  local x=$1 y=$2 k=$3 w=$4 h=$5 shot="$work/shot.png" box left
  import -window "$wid" "$shot" || fail "no picture of the window"
  for crop in "${x}x${h}+0+0" "${x}x${h}+$((w - x))+0" "${w}x${y}+0+0" "${w}x${y}+0+$((h - y))"; do
    case $crop in 0x* | *x0+*) continue ;; esac
    [ "$(convert "$shot" -crop "$crop" +repage -format '%[max]' info:)" = 0 ] || fail "not black in $crop of the window"
  done
  box=$(convert "$shot" -crop "${w}x$((20 * k))+0+${y}" +repage -format '%@' info:)
  left=${box#*+}; left=${left%+*}
  [ "$left" -ge $((x + 10 * k)) ] && [ "$left" -le $((x + 11 * k)) ] ||
    fail "the title's ink starts at x $left, not at $((x + 10 * k)) (the frame from $x, $k times)"
}

printf 'step 2\n' >"$work/script.txt"
for renderer in software gl; do
  rm -f "$work/rec.txt"
  (cd "$work" && exec "$bin" --windowed --size 320x240 --renderer "$renderer" --script script.txt --record rec.txt \
     --dump-at-exit window.json) >"$work/out.txt" 2>"$work/err.txt" & ppid=$!
  wait_for "live input from now on" "$work/err.txt" || fail "$renderer: the window never took live input"
  wid=$(xdotool search --sync --pid "$ppid" 2>/dev/null | head -1)
  [ -n "$wid" ] || fail "$renderer: no window"
  xdotool windowactivate --sync "$wid" 2>/dev/null

  # Full screen: 320x240 three times over in 1280x720, from (160, 0); off the frame, its nearest edge.
  xdotool key F11
  wait_size 1280x720 || fail "$renderer: F11 did not take the window to full screen"
  move_until $((160 + 3 * 100 + 2)) $((3 * 50 + 1)) "100 50" || fail "$renderer, full screen: the mouse is not at (100, 50)"
  move_until 40 700 "0 233" || fail "$renderer, full screen: the mouse off the frame is not at (0, 233)"
  check_picture 160 0 3 1280 720

  # Back, then resized by hand: twice over in 700x600, from (30, 60).
  xdotool key F11
  wait_size 320x240 || fail "$renderer: F11 did not bring the window back"
  xdotool windowsize "$wid" 700 600
  wait_size 700x600 || fail "$renderer: the window cannot be resized"
  move_until $((30 + 2 * 200 + 1)) $((60 + 2 * 30 + 1)) "200 30" || fail "$renderer, resized: the mouse is not at (200, 30)"
  move_until $((30 + 2 * 5)) $((60 + 2 * 6)) "5 6" || fail "$renderer, resized: the mouse is not at (5, 6)"
  check_picture 30 60 2 700 600

  xdotool key Escape
  wait "$ppid"; code=$?
  ppid=
  [ "$code" -eq 0 ] || fail "$renderer: the window run ended with code $code"
  grep -q "\"width\":320" "$work/window.json" && grep -q "\"height\":240" "$work/window.json" || fail "$renderer: the room did not stay 320x240"
  (cd "$work" && "$bin" --headless --renderer software --script rec.txt --dump-at-exit replay.json) 2>>"$work/err.txt" ||
    fail "$renderer: the recording does not replay"
  cmp -s "$work/window.json" "$work/replay.json" || fail "$renderer: the replay ends in another state than the window"
done
# Full screen, a script's room is kept (shown centred), so a picture opened
# from a file manager replays in the room it was made in.
printf 'size 320x240\nmouse 100 50\nstep 3\n' >"$work/sized.txt"
(cd "$work" && "$bin" --renderer software --script sized.txt --steps 3 --dump-at-exit full.json) 2>"$work/err.txt" ||
  fail "full screen with a script's room did not run"
grep -q "\"width\":320" "$work/full.json" && grep -q "\"height\":240" "$work/full.json" ||
  fail "full screen did not keep the script's 320x240 room"
echo "ok: too large a window refused; full screen and a resized window letterbox the room, the mouse through the fit"

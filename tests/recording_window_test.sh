#!/usr/bin/env bash
# A session played live in a real window, with real keys and mouse, and
# recorded, replays headless to the very state the window ended in; F12 in
# that window saves a picture that replays too. However busy the machine,
# only what the program reports is waited on (its lines, its exit).
#   recording_window_test.sh BINARY SOURCE_DIR
set -u
. "$(dirname "$0")/desktop_session.sh"
bin=$(readlink -f "$1")
desktop_begin xdotool
fail() { echo "FAILED: $*"; echo "--- stderr"; cat "$work/err.txt"; echo "--- stdout"; cat "$work/out.txt"; exit 1; }

desktop_start 1280x720
xset r off 2>/dev/null

# The script sets the scene; the rest is live.
printf 'press 0\nstep 1\npress 0\nstep 1\npress g\nstep 5\n' >"$work/script.txt"
mkdir -p "$work/home"
(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME= exec "$bin" --windowed --size 640x360 --script script.txt \
   --record rec.txt --dump-at-exit window.json --video window.webm) >"$work/out.txt" 2>"$work/err.txt" & ppid=$!
wait_for "live input from now on" "$work/err.txt" || fail "the window never took live input"
wid=$(xdotool search --sync --pid "$ppid" 2>/dev/null | head -1)
[ -n "$wid" ] && xdotool windowactivate --sync "$wid" 2>/dev/null
xdotool mousemove --window "${wid:-0}" 200 150
xdotool keydown space; xdotool mousemove --window "${wid:-0}" 320 200; xdotool keyup space
xdotool key l key k key q
xdotool mousemove --window "${wid:-0}" 400 100; xdotool keydown z; xdotool keyup z
xdotool key F12
wait_for "whorlcraft: saved" "$work/out.txt" || fail "F12 saved nothing"
xdotool key h key Escape
wait "$ppid"; code=$?
[ "$code" -eq 0 ] || fail "the window run ended with code $code"
ppid=

picture=$(ls "$work/home/Pictures/Whorlcraft/"*.png 2>/dev/null | head -1)
[ -n "$picture" ] || fail "no picture in ~/Pictures/Whorlcraft"
grep -q "^size 640x360$" "$work/rec.txt" || fail "the recording has no size line"
grep -q "^down space$" "$work/rec.txt" || fail "the live space key is not in the recording"

(cd "$work" && "$bin" --headless --script rec.txt --dump-at-exit replay.json --renderer software) \
  >>"$work/out.txt" 2>>"$work/err.txt" || fail "the recording does not replay"
cmp -s "$work/window.json" "$work/replay.json" || fail "the replay ends in another state than the window"
(cd "$work" && "$bin" --headless --script "$picture" --dump-at-exit picture.json) \
  >>"$work/out.txt" 2>>"$work/err.txt" || fail "the saved picture does not replay"
steps=$(grep -c . "$work/rec.txt")
stepped=$(grep -o '"step":[0-9]*' "$work/window.json" | cut -d: -f2)
if command -v ffprobe >/dev/null; then
  frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$work/window.webm")
  [ "$frames" = "$stepped" ] || fail "the window's video has $frames frames for $stepped steps"
fi
# A video that cannot be written: the window says so and goes on.
printf 'step 3\npress esc\nstep 1\n' >"$work/quit.txt"
(cd "$work" && exec "$bin" --windowed --size 320x240 --script quit.txt --video "$work/none/v.mp4") \
  >"$work/out2.txt" 2>"$work/err2.txt"; code=$?
[ "$code" -eq 0 ] && grep -q "goes on without video" "$work/err2.txt" || fail "a window without its video did not go on (code $code): $(cat "$work/err2.txt")"
echo "ok: $(grep -o '"step":[0-9]*' "$work/window.json") live steps replayed to the same state ($steps lines recorded); the F12 picture replays"

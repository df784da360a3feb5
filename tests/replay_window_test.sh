#!/usr/bin/env bash
# A window runs its script as fast as it can, saying in the corner how far it
# is, then plays live and says there for a few seconds how to start (F12, F1,
# Esc). What the corner said reaches neither the state nor the recording: a
# headless replay of the recording ends in the very state the window did.
# Waits only on what the program reports (its lines, its recording); the
# program is stopped while a picture of its window is taken.
#   replay_window_test.sh BINARY SOURCE_DIR
set -u
. "$(dirname "$0")/desktop_session.sh"
bin=$(readlink -f "$1")
desktop_begin xdotool import convert
fail() { echo "FAILED: $*"; echo "--- stderr"; cat "$work/err.txt"; exit 1; }
steps() { awk '$1 == "step" { n += $2 } END { print n + 0 }' "$work/rec.txt" 2>/dev/null || echo 0; }
# The window's picture while the program stands still, and the brightest of its top-right corner.
picture() { kill -STOP "$ppid"; import -window "$wid" "$work/$1.png"; kill -CONT "$ppid"; }
corner() { convert "$work/$1.png" -crop 320x30+320+0 +repage -format '%[max]' info:; }

desktop_start 1280x720

# 50 seconds at 60 steps a second; then no particle is left and the room is
# black but for the HUD on its left.
printf 'press g\nstep 3000\npress g\npress c\nstep 2\n' >"$work/script.txt"
for renderer in software gl; do
  rm -f "$work/rec.txt"
  (cd "$work" && exec "$bin" --windowed --size 640x360 --renderer "$renderer" --script script.txt --record rec.txt \
     --dump-at-exit window.json) >"$work/out.txt" 2>"$work/err.txt" & ppid=$!
  for _ in $(seq 600); do [ "$(steps)" -gt 0 ] && break; sleep 0.1; done
  wid=$(xdotool search --sync --pid "$ppid" 2>/dev/null | head -1)
  [ -n "$wid" ] || fail "$renderer: no window"
  picture replaying
  if grep -q "live input from now on" "$work/err.txt"; then
    echo "skipped: $renderer: the script was over before its progress could be seen"
  else
    [ "$(corner replaying)" != 0 ] || fail "$renderer: the corner says nothing while the script runs"
  fi

  wait_for "live input from now on" "$work/err.txt" || fail "$renderer: the window never took live input"
  picture started
  [ "$(corner started)" != 0 ] || fail "$renderer: the corner says nothing when live play starts"
  # A few seconds on, the corner is black again.
  for _ in $(seq 600); do [ "$(steps)" -gt 3500 ] && break; sleep 0.1; done
  picture later
  [ "$(corner later)" = 0 ] || fail "$renderer: the corner still says something after $(($(steps) - 3002)) live steps"

  xdotool windowactivate --sync "$wid" 2>/dev/null
  xdotool key Escape
  wait "$ppid"; code=$?
  ppid=
  [ "$code" -eq 0 ] || fail "$renderer: the window run ended with code $code"
  (cd "$work" && "$bin" --headless --script rec.txt --dump-at-exit replay.json) \
    >>"$work/out.txt" 2>>"$work/err.txt" || fail "$renderer: the recording does not replay"
  cmp -s "$work/window.json" "$work/replay.json" || fail "$renderer: the replay ends in another state than the window"
done
echo "ok: the script's progress, then how to start, in the corner and gone again; the state as headless"

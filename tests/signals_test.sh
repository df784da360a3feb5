#!/usr/bin/env bash
# Signals end a run the way Esc does, or not at all: SIGHUP (the terminal
# closed) and SIGTERM finish the video and write the dump, code 0; a closed
# standard output (SIGPIPE) never stops the run; a file past `ulimit -f`
# (SIGXFSZ) is a failed write that is said, with nothing half-written left.
#   signals_test.sh BINARY [SOURCE_DIR]
set -u
bin=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/check.sh"
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
common=(--headless --seed 5 --size 320x240)
# A video is finished when a player reads every frame the run says it wrote.
finished_video() {  # finished_video FILE STDERR
  local said read
  said=$(sed -n 's/.*wrote \([0-9]*\) frames.*/\1/p' "$2")
  command -v ffprobe >/dev/null || { [ -n "$said" ]; return; }
  read=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$1" 2>/dev/null)
  [ -n "$said" ] && [ "$said" = "$read" ]
}

# A run of many steps that says it is under way by writing a dump; the signal
# is sent once that dump is there.
for sig in HUP TERM; do
  printf 'mouse 160 120\npress g\nstep 5\ndump %s\nstep 100000000\n' "$work/$sig.ready.json" >"$work/$sig.txt"
  "$bin" "${common[@]}" --script "$work/$sig.txt" --video "$work/$sig.mp4" \
    --dump-at-exit "$work/$sig.json" >/dev/null 2>"$work/$sig.err" &
  pid=$!
  for _ in $(seq 600); do [ -e "$work/$sig.ready.json" ] || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.1; done
  kill -"$sig" "$pid"
  wait "$pid"
  code=$?
  check "SIG$sig: ends with code 0 (got $code)" test "$code" -eq 0
  check "SIG$sig: the dump at exit is written" grep -q '"xprevious"' "$work/$sig.json"
  check "SIG$sig: the video is finished" finished_video "$work/$sig.mp4" "$work/$sig.err"
done

# Standard output a pipe nobody reads any more (as `| head -c1` leaves it):
# each F12 says "saved" there, and the run goes on to its end.
if command -v python3 >/dev/null; then
printf 'step 2\npress f12\nstep 5\npress f12\nstep 5\npress f12\nstep 5\n' >"$work/pipe.txt"
python3 - "$bin" "${common[@]}" --script "$work/pipe.txt" --video "$work/pipe.mp4" \
  --dump-at-exit "$work/pipe.json" 2>"$work/pipe.err" <<'EOF'
import os, signal, sys
r, w = os.pipe()
os.close(r)
os.dup2(w, 1)
signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # as a shell leaves it, not as Python does
os.execv(sys.argv[1], sys.argv[1:])
EOF
code=$?
saved=$(ls "$HOME/Pictures/Whorlcraft" 2>/dev/null | grep -c '\.png$')
check "closed standard output: ends with code 0 (got $code)" test "$code" -eq 0
check "closed standard output: all three pictures are saved ($saved)" test "$saved" -eq 3
check "closed standard output: the dump at exit is written" test -s "$work/pipe.json"
check "closed standard output: the video is finished" finished_video "$work/pipe.mp4" "$work/pipe.err"
else
  echo "skipped: python3 makes the closed pipe"
fi

# ulimit -f: a file that grows past it fails to be written and says so, in
# one line naming it; no .part is left, and the dump (small) is still written.
# The shot at scale 4 is some 160 KB; the dump of an empty world 4 KB.
limited() {  # limited NAME ARGS...: under a 64 KB file limit; exit code in $code
  local name=$1; shift
  (ulimit -f 64 && exec "$bin" "${common[@]}" --dump-at-exit "$work/$name.json" "$@") >/dev/null 2>"$work/$name.err"
  code=$?
}
printf 'step 3\nshot %s\nstep 3\n' "$work/big.png" >"$work/shot.txt"
limited shot --scale 4 --script "$work/shot.txt"
check "ulimit -f, a shot: ends with code 1 (got $code)" test "$code" -eq 1
check "ulimit -f, a shot: says it cannot write the picture, and why" grep -q "cannot write $work/big.png: File too large" "$work/shot.err"
check "ulimit -f, a shot: nothing half-written is left" test -z "$(ls "$work" | grep '\.part$\|big\.png')"
check "ulimit -f, a shot: the dump at exit is written" test -s "$work/shot.json"
printf 'mouse 160 120\npress g\nstep 600\n' >"$work/long.txt"
limited video --script "$work/long.txt" --video "$work/video.mp4"
check "ulimit -f, a video: ends with code 1 (got $code)" test "$code" -eq 1
check "ulimit -f, a video: says why in a line naming it" grep -q "video $work/video.mp4: File too large" "$work/video.err"
check "ulimit -f, a video: the dump at exit is written" test -s "$work/video.json"
[ "$fail" -eq 0 ] || head -3 "$work"/*.err
exit "$fail"

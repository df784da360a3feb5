#!/usr/bin/env bash
# Under an address-space limit (ulimit -v) or a data limit (ulimit -d) the program starts with the default
# number of threads, and a run that keeps adding particles stops adding them,
# says so in one line, goes on to its end, writes its dump and ends with
# code 0: never std::bad_alloc, never an abort.
#   memory_limit_test.sh BINARY [SOURCE_DIR]
set -u
bin=$(readlink -f "$1")
# The sanitizers map terabytes of shadow memory: no limit of a few GB can hold them.
if nm -D "$bin" 2>/dev/null | grep -q '__asan_init\|__tsan_init\|__msan_init'; then
  echo "SKIP: a sanitizer build maps too much address space for ulimit -v to mean anything"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/check.sh"
particles() { grep -o '"xprevious"' "$1" | wc -l; }

# run NAME LIMIT_KB SCRIPT ARGS...: the program headless under the limit
# (ulimit $kind, -v unless set); its exit code in $code, its standard error in
# $work/NAME.err, its dump $work/NAME.json.
run() {
  local name=$1 limit=$2 script=$3; shift 3
  (ulimit "${kind:--v}" "$limit" && exec "$bin" --headless --seed 5 --size 640x480 --script "$script" \
    --dump-at-exit "$work/$name.json" "$@") >/dev/null 2>"$work/$name.err"
  code=$?
}

printf 'press g\nstep 20\n' >"$work/start.txt"
for gb in 1 2; do
  run "start$gb" $((gb * 1024 * 1024)) "$work/start.txt" --renderer software
  check "starts and draws under a $gb GB limit with the default threads (exit $code)" \
    test "$code" -eq 0 -a "$(particles "$work/start$gb.json" 2>/dev/null || echo 0)" -eq 60
done

# 2,500 generators and space held: 5,000 new particles a step that never die
# (bouncing edges), 400 steps: 2 million wanted, more than the limit leaves.
# The shot at the end has every frame drawn, so their shapes count too.
{
  for _ in $(seq 4 2500); do printf 'press 0\nstep 1\n'; done
  printf 'mouse 320 240\npress g\ndown space\nstep 400\nup space\nstep 5\nshot %s\n' "$work/fill.png"
} >"$work/fill.txt"

# fill NAME LIMIT_KB ARGS...: checks a run that runs out of memory.
fill() {
  local name=$1 limit=$2; shift 2
  run "$name" "$limit" "$work/fill.txt" "$@"
  local told n
  told=$(grep -c 'out of memory' "$work/$name.err")
  n=$(particles "$work/$name.json" 2>/dev/null || echo 0)
  check "$name: ends with code 0 (got $code)" test "$code" -eq 0
  check "$name: says it is out of memory once (said $told times)" test "$told" -eq 1
  check "$name: the dump holds what was made before memory ran out ($n particles)" \
    test "$n" -gt 100000 -a "$n" -lt 2000000
  check "$name: nothing escapes" bash -c "! grep -q 'bad_alloc\|terminate' '$work/$name.err'"
  [ "$fail" -eq 0 ] || sed 's/^/  stderr: /' "$work/$name.err" | head -5
}
# Sixteen threads whatever the machine has: their stacks and heaps take the
# same address space on two cores as on sixteen, so the limit bites alike.
fill software 2097152 --renderer software --threads 16
# A data limit counts the private pages the heap and the columns take, not
# the address space: 400 MB, less than 2 million particles and their dump need.
kind=-d fill data 409600 --renderer software --threads 16

# llvmpipe itself needs more address space with many threads, and does not
# survive every limit: the GL path runs when it copes.
# Its threads as many as on sixteen cores, for the same reason as ours.
export LP_NUM_THREADS=16
run glstart 3145728 "$work/start.txt" --renderer gl
if [ "$code" -eq 0 ]; then
  fill gl 3145728 --renderer gl --threads 16
else
  echo "skipped: the GL path does not start under a 3 GB limit here (exit $code)"
fi
exit "$fail"

#!/usr/bin/env bash
# A long run of random use under the sanitizers: a headless script of random
# keys, mouse moves, holds of space, shift and Z, surface losses, clears and
# restarts, made from a seed; then the program's peak memory beside the most
# particles it held. Not part of the test suite: a full run is an hour of
# steps (216,000) and takes far longer under the sanitizers.
#
#   scripts/long-run.sh [--steps N] [--seed S] [--size WxH] [--binary PATH] [--keep DIR]
#
# Without --binary it builds the sanitizer build in build-long-run-asan/.
# Exit code 0 when the program ended normally with its dump written; the
# sanitizers' reports, if any, are in the folder's stderr.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

steps=216000 seed=1 size=320x240 binary= keep=
while [ $# -gt 0 ]; do
  case $1 in
    --steps) steps=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "long-run.sh: unknown option '$1' (see the head of the script)" >&2; exit 2 ;;
  esac
done

if [ -z "$binary" ]; then
  cmake -S . -B build-long-run-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWHORL_SANITIZE=ON -DWHORL_TESTS=OFF >/dev/null
  cmake --build build-long-run-asan -j "$(nproc)" --target whorlcraft >&2
  binary=build-long-run-asan/app/whorlcraft
fi
[ -x "$binary" ] || { echo "long-run.sh: no program at '$binary'" >&2; exit 2; }

if [ -n "$keep" ]; then dir=$keep; mkdir -p "$dir"; else dir=$(mktemp -d /tmp/whorl-long-run-XXXXXX); fi
w=${size%x*} h=${size#*x}
every=1000  # steps between counts of the particles

# The script: blocks of a random kind, each a few steps to a few hundred.
# A state dump every $every steps lets the particles be counted as the run goes.
awk -v seed="$seed" -v total="$steps" -v w="$w" -v h="$h" -v every="$every" -v dir="$dir" '
function pick(s,   a, n) { n = split(s, a, " "); return a[int(rand() * n) + 1] }
function run(n,   k) {
  while (n > 0 && done < total) {
    k = every - done % every
    if (k > n) k = n
    if (k > total - done) k = total - done
    print "step " k
    done += k; n -= k
    if (done % every == 0) printf "dump %s/count-%07d.json\n", dir, done
  }
}
function mouse() { printf "mouse %d %d\n", int(rand() * w), int(rand() * h) }
BEGIN {
  srand(seed)
  # Esc would end the run; every other key of the table is fair game.
  pressed = "0 0 9 1 2 w u i o p k j g g f s e a l l q h n m f1"
  held = "3 4 5 6 7 8 t y"
  while (done < total) {
    r = rand()
    if (r < 0.35) { print "press " pick(pressed); run(1 + int(rand() * 30)) }
    else if (r < 0.60) {
      key = pick("space space shift z")
      print "down " key
      for (m = int(rand() * 6); m >= 0 && done < total; m--) { mouse(); run(1 + int(rand() * 60)) }
      print "up " key
    }
    else if (r < 0.68) { key = pick(held); print "down " key; run(1 + int(rand() * 20)); print "up " key }
    else if (r < 0.83) { mouse(); run(1 + int(rand() * 60)) }
    else if (r < 0.86) { print "lose-surface"; run(1 + int(rand() * 10)) }
    else if (r < 0.89) { print "press c"; run(1 + int(rand() * 30)) }
    else if (r < 0.905) { print "press r"; run(1 + int(rand() * 30)) }
    else run(10 + int(rand() * 300))
  }
}' >"$dir/script.txt"

# The largest count so far and the peak resident memory, sampled while it runs;
# each dump is counted and removed as it appears.
# As test.sh runs the sanitizer build: the GL driver's own leaks are not ours.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$binary" --headless --seed "$seed" --size "$size" --script "$dir/script.txt" \
  --dump-at-exit "$dir/final.json" >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
pid=$!
most=0 most_at=0 peak_kb=0
# Particles in a dump (grep finds none in an empty one, which is no failure).
particles() { { grep -o '"xprevious"' "$1" || true; } | wc -l; }
count_dumps() {
  local f n s
  for f in "$dir"/count-*.json; do
    [ -e "$f" ] || continue
    n=$(particles "$f")
    s=${f##*count-}; s=$((10#${s%.json}))
    echo "$s $n $rss_kb" >>"$dir/counts.txt"
    if [ "$n" -gt "$most" ]; then most=$n most_at=$s; fi
    rm -f "$f"
  done
}
t0=$(date +%s)
while kill -0 "$pid" 2>/dev/null; do
  rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  [ -n "$rss_kb" ] && [ "$rss_kb" -gt "$peak_kb" ] && peak_kb=$rss_kb
  count_dumps
  sleep 1
done
set +e
wait "$pid"
code=$?
set -e
rss_kb=0
count_dumps
final=0
[ -f "$dir/final.json" ] && final=$(particles "$dir/final.json")

echo "long run: $steps steps, seed $seed, $size, $(( $(date +%s) - t0 )) s, exit code $code"
echo "most particles at a count (every $every steps): $most, at step $most_at; $final at the end"
echo "peak resident memory (sampled each second): $(( peak_kb / 1024 )) MB"
echo "sanitizer reports: $(grep -c 'ERROR: .*Sanitizer\|runtime error' "$dir/stderr.txt" || true)"
echo "files: $dir (script.txt, counts.txt: step, particles, resident kB; stderr.txt)"
[ "$code" -eq 0 ] && [ -f "$dir/final.json" ]

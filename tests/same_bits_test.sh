#!/usr/bin/env bash
# A recording replays to the same state on any machine: the step's
# trigonometry must not depend on which code path the C library picks for the
# CPU. The same seeded run (three redirectors, wander, several generators,
# 600 steps) goes twice, the second time with the library told to act as on a
# CPU without AVX2 and FMA; the two state dumps must be equal byte for byte.
#   same_bits_test.sh BINARY SOURCE_DIR
set -u
bin=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/script.txt" <<'EOF'
down 5
step 12
up 5
press 0
step 1
press 0
step 1
press 0
press g
press k
step 30
mouse 250 150
press l
step 1
mouse 420 210
press l
step 1
mouse 330 260
press l
step 553
EOF

run() {  # run NAME [ENV...]: the run's dump in $work/NAME.json
  local name=$1; shift
  (cd "$work" && env "$@" "$bin" --headless --renderer software --threads 2 --seed 11 --size 640x360 --script script.txt \
    --dump-at-exit "$work/$name.json") >"$work/$name.out" 2>"$work/$name.err"
  local code=$?
  if [ "$code" -ne 0 ] || [ ! -s "$work/$name.json" ]; then
    echo "FAILED: the $name run ended with code $code"; cat "$work/$name.err"; exit 1
  fi
}
run plain
run without_fma GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA

particles=$(grep -o '"direction":' "$work/plain.json" | wc -l)
[ "$particles" -gt 100 ] || { echo "FAILED: only $particles particles in the dump: the run did not do its work"; exit 1; }
if cmp -s "$work/plain.json" "$work/without_fma.json"; then
  echo "ok: $particles particles, the same bytes with and without the AVX2 and FMA code paths"
  exit 0
fi
echo "FAILED: the dumps differ without the AVX2 and FMA code paths of the C library"
cmp "$work/plain.json" "$work/without_fma.json" | head -1
exit 1

#!/usr/bin/env bash
# A surface too large to draw (the room times --scale) is refused before
# anything is drawn, in one line naming where the size came from, whichever
# back end would draw it: never std::bad_alloc, never an abort.
#   surface_size_test.sh BINARY [SOURCE_DIR]
set -u
bin=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/check.sh"
printf 'size 4000x3000\nstep 1\n' >"$work/big.txt"
# NAME|WHAT IT SAYS|ARGS...
while IFS='|' read -r name says args; do
  for renderer in software gl; do
    # shellcheck disable=SC2086
    "$bin" --headless --renderer "$renderer" $args --dump-at-exit "$work/$name.json" >/dev/null 2>"$work/$name.err"
    code=$?
    check "$name ($renderer): refused with code 2 (got $code)" test "$code" -eq 2
    check "$name ($renderer): one line saying so" test "$(grep -cF -- "$says" "$work/$name.err")" -eq 1 -a \
      "$(wc -l <"$work/$name.err")" -eq 1
    check "$name ($renderer): nothing is drawn or written" test ! -e "$work/$name.json"
  done
done <<LIST
options|--size and --scale: a 16384x16384 room at scale 8 is 131072x131072 pixels|--steps 1 --size 16384x16384 --scale 8
script|$work/big.txt: its size: a 4000x3000 room at scale 8 is 32000x24000 pixels|--script $work/big.txt --scale 8
LIST
[ "$fail" -eq 0 ] || head -3 "$work"/*.err
exit "$fail"

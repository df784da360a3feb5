#!/usr/bin/env bash
# Renders the program's icon with the program itself and writes every hicolor
# size into data/icons/hicolor/NxN/apps/whorlcraft.png. The build does not run
# it: the pictures are committed, so building and installing need no
# ImageMagick. Run it by hand after a change to the look of the trails:
#   scripts/make-icons.sh [PROGRAM]     (default: build/app/whorlcraft)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(readlink -f "${1:-$root/build/app/whorlcraft}")
[ -x "$program" ] || { echo "make-icons.sh: no program at $program (build it, or name it)" >&2; exit 2; }
if command -v magick >/dev/null; then im=(magick)
elif command -v convert >/dev/null; then im=(convert)
else echo "make-icons.sh: ImageMagick (convert or magick) is needed" >&2; exit 2; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One scene per range of sizes. A 16-pixel icon cannot show twelve petals of
# one-pixel trails: the small sizes come from a small room with four bold
# petals, the large ones from a fine rosette of six generators. All in the
# Blur mode, the HUD hidden, the same seed (so the same colours).
hold() {  # hold KEY STEPS: the key held down for that many steps
  printf 'down %s\nstep %s\nup %s\n' "$1" "$2" "$1"
}
scene() {  # scene NAME ROOM EXTRA_GENERATORS TURNING_DOWN SPEED_KEY SPEED_STEPS
  local name=$1 room=$2 more=$3 turn=$4 speed_key=$5 speed_steps=$6
  {
    echo "press f1"
    echo "step 1"
    for _ in $(seq "$more"); do printf 'press 0\nstep 1\n'; done
    hold 5 "$turn"                          # turning 20 -> 20 - turn degrees a step
    [ "$speed_steps" -gt 0 ] && hold "$speed_key" "$speed_steps"
    hold 8 2                                # the generators spin 2 degrees a step
    echo "press q"                          # Blur
    echo "press g"                          # centre generation on
    echo "step 150"
    echo "shot $work/$name.png"
  } >"$work/$name.txt"
  "$program" --headless --renderer software --seed 1 --size "${room}x${room}" --data "$root/data" \
    --script "$work/$name.txt" >/dev/null
  # A dark disc around the rosette, transparent outside it; the edge is drawn
  # at the room's size, so it stays smooth once scaled down.
  local c=$((room / 2)) top
  top=$(awk -v n="$room" 'BEGIN { printf "%.2f", n * (0.5 - 0.488) }')
  "${im[@]}" "$work/$name.png" \
    \( -size "${room}x${room}" xc:black -fill white -draw "circle $c,$c $c,$top" \) \
    -alpha off -compose copy_opacity -composite "$work/$name-disc.png"
}
scene small 64 1 12 3 2     # 4 generators, turning 8, speed 2
scene medium 128 1 12 4 0   # 4 generators, turning 8, speed 4
scene large 512 3 15 4 6    # 6 generators, turning 5, speed 10

for size in 16 22 24 32 48 64 128 256 512; do
  if [ "$size" -le 32 ]; then from=small; elif [ "$size" -le 64 ]; then from=medium; else from=large; fi
  out="$root/data/icons/hicolor/${size}x${size}/apps/whorlcraft.png"
  mkdir -p "$(dirname "$out")"
  # The two largest as 256 colours: the same picture at half the bytes, and
  # their one-bit edge is too fine to see. Smaller sizes keep a soft edge.
  format=PNG32
  [ "$size" -ge 256 ] && format=PNG8
  "${im[@]}" "$work/$from-disc.png" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:compression-level=9 "$format:$out"
  echo "$out ($(stat -c %s "$out") bytes)"
done

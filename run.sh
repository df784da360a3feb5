#!/usr/bin/env bash
# Installs what is missing, builds Release and starts Whorlcraft.
# Extra arguments go to the program (see ./run.sh --help).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target whorlcraft -j "${CMAKE_BUILD_PARALLEL_LEVEL:-${JOBS:-$(nproc)}}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ $# -eq 0 ]; then
  out="$PWD/build/demo.png"
  echo "No display found: rendering a short headless demo instead."
  # The shipped demo names no picture; this one asks for it inside the build
  # folder (a script's file names are single words, so relative to here).
  { cat data/demo.txt; echo "shot build/demo.png"; } >build/demo-script.txt
  build/app/whorlcraft --headless --seed 7 --script build/demo-script.txt
  echo "Demo picture: $out"
  exit 0
fi
exec build/app/whorlcraft "$@"

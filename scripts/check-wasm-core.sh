#!/usr/bin/env bash
# Compiles the core (simulation, control, render, palettes, the software back
# end, scripts, recordings and dumps) for WebAssembly with Debian's em++,
# each file on its own, and stops at the first that fails.
#   scripts/check-wasm-core.sh [work folder, default build-wasm-check]
# {fmt} and fast_float come from Debian's packages; Emscripten's sysroot does
# not look in /usr/include, so the work folder holds links to just those two.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-wasm-check}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

command -v em++ >/dev/null || { echo "check-wasm-core: em++ not found (apt-get install emscripten)" >&2; exit 2; }
mkdir -p "$work/include" "$work/obj"
for lib in fmt fast_float; do
  [ -d "/usr/include/$lib" ] || { echo "check-wasm-core: /usr/include/$lib missing (scripts/install-deps.sh)" >&2; exit 2; }
  ln -sfn "/usr/include/$lib" "$work/include/$lib"
done

flags=(-std=c++20 -pthread -msimd128 -msse2 -O2 -ffp-contract=off -Wall -Wextra
       -I"$root/src" -I"$root" -isystem "$work/include")
cd "$root"
files=(src/engine/*.cpp src/particles/*.cpp src/tools/*.cpp src/control/*.cpp src/palettes/*.cpp
       src/render/*.cpp src/software/*.cpp
       app/script.cpp app/recorder.cpp app/state_json.cpp src/image/file_io.cpp)
for f in "${files[@]}"; do
  if ! em++ "${flags[@]}" -c "$f" -o "$work/obj/$(echo "$f" | tr / _).o"; then
    echo "check-wasm-core: $f does not compile for WebAssembly" >&2
    exit 1
  fi
done
echo "check-wasm-core: ${#files[@]} files compile for WebAssembly"

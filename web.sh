#!/usr/bin/env bash
# Installs what is missing, builds the page into build-web/ and serves it at
# http://127.0.0.1:8600/ (WEB_PORT) with the headers of cross-origin isolation,
# until stopped. WEB_BUILD_ONLY=1 builds and exits.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh web
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-${JOBS:-$(nproc)}}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# The HUD's glyph atlas, rasterized by the native build: the page has no FreeType.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target whorl_atlas -j "$jobs"
mkdir -p build-web
build/scripts/whorl_atlas build-web/hud-atlas.bin

# Two builds: with threads (Web Workers over shared memory, for an isolated
# page) and without (a page served without the headers has no shared memory).
for variant in threads single; do
  threads=ON; [ "$variant" = single ] && threads=OFF
  emcmake cmake -S . -B "build-web/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DWHORL_WEB_THREADS=$threads -DWHORL_ATLAS="$PWD/build-web/hud-atlas.bin" >/dev/null
  cmake --build "build-web/$variant" --target whorlcraft -j "$jobs"
done

site=build-web/site
rm -rf "$site.new"
mkdir -p "$site.new"
cp web/index.html web/page.js web/png.js "$site.new/"
cp build-web/threads/whorlcraft.{js,wasm,worker.js,data} "$site.new/"
cp build-web/single/whorlcraft-st.{js,wasm,data} "$site.new/"
rm -rf "$site" && mv "$site.new" "$site"
echo "web.sh: the page is in $site"

[ "${WEB_BUILD_ONLY:-0}" = 1 ] && exit 0
exec node web/serve.mjs --port "${WEB_PORT:-8600}" --root "$site"

#!/usr/bin/env bash
# Installs the Debian packages Whorlcraft needs, by purpose:
#   install-deps.sh run    what building and running need (./run.sh)
#   install-deps.sh test   that, and what the tests and benchmarks need (./test.sh)
#   install-deps.sh web    that, and what the page needs (./web.sh)
# Quick when everything is there already: it only asks apt for what is missing.
set -euo pipefail

purpose=${1:-run}
run_packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libepoxy-dev libegl-dev libgl1-mesa-dri libegl-mesa0
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libpng-dev zlib1g-dev
  libfmt-dev libfast-float-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
)
test_packages=(
  libgtest-dev libbenchmark-dev jq
  clang libclang-rt-14-dev
  xvfb openbox xdotool imagemagick x11-utils x11-xkb-utils
  ffmpeg desktop-file-utils appstream dpkg-dev file man-db
  chromium nodejs
)
web_packages=(emscripten node-acorn nodejs libfmt-dev libfast-float-dev)
case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  web) packages=("${run_packages[@]}" "${web_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "install-deps.sh: unknown purpose '$purpose' (run, test or web)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq || true
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

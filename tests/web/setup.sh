#!/usr/bin/env bash
# What the page's tests and benchmark need beyond the desktop's: Debian's
# Chromium (from scripts/install-deps.sh test), npm, and playwright-core at
# the version package-lock.json pins. playwright-core drives the Chromium on
# PATH and never downloads a browser of its own.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v npm >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi
# Installed again only when the lock file changed, so a machine offline reruns the tests.
if ! cmp -s package-lock.json node_modules/.whorl-lock 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.whorl-lock
fi

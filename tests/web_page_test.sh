#!/usr/bin/env bash
# The page in headless Chromium against this build's program (tests/web/page_test.mjs).
# It needs the web site (`WEB_BUILD_ONLY=1 ./web.sh`) and tests/web/setup.sh's
# tools; without them it is skipped, unless WHORL_WEB_TESTS is set (./test.sh
# sets it), when it fails, so CI never skips it unseen.
#   web_page_test.sh BINARY SOURCE_DIR
set -u
bin=$(readlink -f "$1")
src=$(readlink -f "$2")
site=${WEB_SITE:-$src/build-web/site}
missing=
[ -f "$site/index.html" ] || missing="no web site in $site (WEB_BUILD_ONLY=1 ./web.sh builds it)"
[ -n "$missing" ] || [ -d "$src/tests/web/node_modules/playwright-core" ] ||
  missing="no playwright-core in tests/web/node_modules (tests/web/setup.sh installs it)"
[ -n "$missing" ] || command -v "${CHROMIUM:-chromium}" >/dev/null ||
  missing="no Chromium (scripts/install-deps.sh test installs it)"
if [ -n "$missing" ]; then
  [ -n "${WHORL_WEB_TESTS:-}" ] && { echo "FAILED: $missing"; exit 1; }
  echo "SKIP: $missing"
  exit 77
fi
cd "$src/tests/web" && WHORLCRAFT=$bin WEB_SITE=$site exec node --test page_test.mjs

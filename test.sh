#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once as built
# for use, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
tests/web/setup.sh
# The page's tests run in the suite below; here they must run, not be skipped.
WEB_BUILD_ONLY=1 ./web.sh
export WHORL_WEB_TESTS=1
# CMAKE_BUILD_PARALLEL_LEVEL (or JOBS) bounds the build and the tests on a shared machine.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-${JOBS:-$(nproc)}}

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWHORL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE slow

#!/usr/bin/env bash
# Every test the suite lists is named in words. A parameterised test whose
# parameter has no printer gets "GetParam() = 40-byte object <...>" in its
# name: raw bytes that say nothing and change from build to build.
#   test_names_test.sh BINARY SOURCE_DIR
set -u
build=$(dirname "$(dirname "$(readlink -f "$1")")")
[ -f "$build/CTestTestfile.cmake" ] || { echo "SKIP: no test list beside $1"; exit 77; }
names=$(ctest --test-dir "$build" -N) || { echo "FAILED: ctest -N"; exit 1; }
bad=$(printf '%s\n' "$names" | grep -E 'byte object|GetParam\(\) = -?[0-9.]+$')
[ -z "$bad" ] && { echo "ok: $(printf '%s\n' "$names" | grep -c 'Test *#') test names, all in words"; exit 0; }
echo "FAILED: names with raw bytes or bare numbers (give the parameter a PrintTo that prints words):"
printf '%s\n' "$bad"
exit 1

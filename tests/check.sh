# Sourced by the shell tests: `check DESCRIPTION CONDITION...` runs the
# condition, says "ok:" or "FAILED:" and the description, and remembers a
# failure in `fail`, which the test exits with.
fail=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

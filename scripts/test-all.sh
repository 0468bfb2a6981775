#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up and runs every test: the hardened Release build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the extra checks.
# Each phase prints its wall time; the command ends with one summary line and
# fails when any phase failed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
started=$(date +%s)
passed=0
failed=0
report=""

phase() {  # phase NAME COMMAND...: runs one phase, timing it
  local name=$1 begun status
  shift
  echo "== $name"
  begun=$(date +%s)
  "$@"
  status=$?
  local took=$(($(date +%s) - begun))
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    report+=$(printf '  %-28s %5d s  ok' "$name" "$took")$'\n'
  else
    failed=$((failed + 1))
    report+=$(printf '  %-28s %5d s  FAILED (exit %d)' "$name" "$took" "$status")$'\n'
  fi
  echo "== $name: $took s, exit $status"
  return 0
}

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"; }
suite() { ctest --preset "$1" -j "$jobs" --timeout 300; }

# The plain suite runs in the hardened Release tree that the integrator's kit
# then installs and packages: one build for both.
export QX_SUITE_PRESET=release
phase "Debian packages" scripts/install-packages.sh all
phase "build: release" build release
phase "tests: release" suite release
phase "build: asan" build asan
phase "tests: asan" suite asan
for extra in scripts/extra-tests/*.sh; do
  [ -e "$extra" ] || continue
  phase "$(basename "$extra" .sh)" bash "$extra"
done

echo "== time taken"
printf '%s' "$report"
printf '  %-28s %5d s\n' "in all" $(($(date +%s) - started))
echo "test-all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

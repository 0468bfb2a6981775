#!/usr/bin/env bash
# Sets up and runs every test: the ordinary build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the extra checks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh all

jobs=$(nproc)
run_suite() {
  local preset=$1
  echo "== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 300
}

run_suite default
run_suite asan

for extra in scripts/extra-tests/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra"
done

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

ticks=$(getconf CLK_TCK)
children_cpu() {  # CPU seconds (user + system) of this shell's ended children so far
  # The fields after the command's name in /proc/PID/stat: cutime and cstime are the 14th and 15th.
  sed 's/.*) //' "/proc/$$/stat" | awk -v ticks="$ticks" '{ printf "%d", ($14 + $15) / ticks }'
}

phase() {  # phase NAME COMMAND...: runs one phase, timing it (wall clock and CPU)
  local name=$1 begun cpu status
  shift
  echo "== $name"
  begun=$(date +%s)
  cpu=$(children_cpu)
  "$@"
  status=$?
  local took=$(($(date +%s) - begun)) used=$(($(children_cpu) - cpu))
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    report+=$(printf '  %-28s %5d s  %5d s CPU  ok' "$name" "$took" "$used")$'\n'
  else
    failed=$((failed + 1))
    report+=$(printf '  %-28s %5d s  %5d s CPU  FAILED (exit %d)' "$name" "$took" "$used" "$status")$'\n'
  fi
  echo "== $name: $took s, $used s CPU, exit $status"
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

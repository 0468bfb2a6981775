#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up and runs every test: the hardened Release build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer (clang, in the tree
# that also builds the fuzz targets), and the extra checks. Each phase prints
# its wall time and CPU time; the command ends with one summary line and fails
# when any phase failed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
started=$(date +%s)
results=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$results" "$logs"' EXIT

ticks=$(getconf CLK_TCK)
children_cpu() {  # children_cpu PID: CPU seconds (user + system) of the shell PID's ended children
  # The fields after the command's name in /proc/PID/stat: cutime and cstime are the 14th and 15th.
  sed 's/.*) //' "/proc/$1/stat" | awk -v ticks="$ticks" '{ printf "%d", ($14 + $15) / ticks }'
}
counted() {  # counted FILE COMMAND...: in a subshell of its own, runs COMMAND and writes its CPU seconds to FILE
  (
    "${@:2}"
    status=$?
    children_cpu "$BASHPID" >"$1"
    exit $status
  )
}

phase() {  # phase NAME COMMAND...: runs one phase, timing it (wall clock and CPU)
  local name=$1 begun status
  shift
  echo "== $name"
  begun=$(date +%s)
  counted "$logs/$name.cpu" "$@" 2>&1 | tee "$logs/$name.out"
  status=${PIPESTATUS[0]}
  local took=$(($(date +%s) - begun)) used result=ok
  used=$(cat "$logs/$name.cpu")
  [ "$status" -eq 0 ] || { result="FAILED (exit $status)"; echo "$name" >>"$logs/failed"; }
  printf '  %-28s %5d s  %5d s CPU  %s\n' "$name" "$took" "$used" "$result" >>"$results"
  echo "== $name: $took s, $used s CPU, exit $status"
  return 0
}

# A phase that mostly waits runs beside the next ones; its output is shown
# when it is joined.
declare -A beside=()
phase_beside() {  # phase_beside NAME COMMAND...
  phase "$@" >"$logs/$1.log" 2>&1 &
  beside[$!]=$1
  echo "== $1: started beside the next phases"
}
join_beside() {
  local pid
  for pid in "${!beside[@]}"; do
    wait "$pid"
    cat "$logs/${beside[$pid]}.log"
  done
}

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"; }
# Most cases wait on a pty, the pad's pace or a browser rather than compute,
# so the suites run twice as many at once as there are cores.
suite() { ctest --preset "$1" -j $((2 * jobs)) --timeout 300; }

# The plain suite runs in the hardened Release tree that the integrator's kit
# then installs and packages: one build for both. The asan tree holds the
# sanitized suite, the fuzz targets and the soak: one build for those.
export QX_SUITE_PRESET=release
phase "Debian packages" scripts/install-packages.sh all
phase "build: release" build release
# The Release suite mostly waits (on a pty, the pad's pace, a browser): about
# 30 s of CPU in 50 s. It runs beside the ASan build, which takes longer.
phase_beside "tests: release" suite release
phase "build: asan" build asan
phase "tests: asan" suite asan
# The extra checks use the trees just built as they are. The short soak
# spends much of its time waiting out the line faults it makes, so it runs
# beside the fuzzers and the other extra checks.
export QX_PREBUILT=1
# Each fuzz target runs from its seeds for this long here; longer runs by hand
# (scripts/extra-tests/fuzz.sh, FUZZ_PRESET=fuzz) go deeper.
export FUZZ_SECONDS=${FUZZ_SECONDS:-15}
phase_beside soak bash scripts/extra-tests/soak.sh
for extra in scripts/extra-tests/*.sh; do
  [ "$extra" = scripts/extra-tests/soak.sh ] || phase "$(basename "$extra" .sh)" bash "$extra"
done
join_beside

# What failed, in its own last words (the whole output is above).
while IFS= read -r name; do
  echo "== $name FAILED; its last lines:"
  tail -n 40 "$logs/$name.out" | sed 's/^/  | /'
done < <(cat "$logs/failed" 2>/dev/null)

echo "== time taken"
cat "$results"
printf '  %-28s %5d s\n' "in all" $(($(date +%s) - started))
passed=$(grep -c ' ok$' "$results")
failed=$(grep -c 'FAILED' "$results")
echo "test-all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

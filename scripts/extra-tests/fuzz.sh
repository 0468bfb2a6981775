#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs each libFuzzer target (clang, ASan, UBSan) for a bounded time from its
# seed corpus. Fails on the first crash, leak, hang (an input that takes over
# 10 s) or sanitizer report; prints executions per target. The targets come
# from the asan tree, which the test command has built for its suite already;
# the fuzz preset (optimised, fuzz targets only) suits long runs.
#   FUZZ_SECONDS=30 (per target)   FUZZ_PRESET=asan (or fuzz)   FUZZ_JOBS=2 (build jobs)
#   FUZZ_PARALLEL=nproc (targets at a time)   QX_PREBUILT=1 (the tree is built: run it as it is)
set -Eeuo pipefail
trap 'echo "fuzz: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-30}
preset=${FUZZ_PRESET:-asan}
if [ -z "${QX_PREBUILT:-}" ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target qx_fuzzers -j "${FUZZ_JOBS:-2}"
fi

work=build/$preset/fuzz-run
mkdir -p "$work/artifacts"
fuzz_one() {  # fuzz_one TARGET: runs it from its seeds, its log in $work/NAME.log
  local target=$1 name seeds
  name=$(basename "$target")
  mkdir -p "$work/corpus/$name"
  seeds="fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$name-" "$work/corpus/$name" $seeds >"$work/$name.log" 2>&1
}

# The targets run side by side, as many at a time as there are cores.
parallel=${FUZZ_PARALLEL:-$(nproc)}
declare -A running=()
status=0
summary=""
finish_one() {  # waits for one target to end and records its result
  local pid name result runs code=0
  wait -n -p pid "${!running[@]}" || code=$?
  name=${running[$pid]}
  unset "running[$pid]"
  if [ "$code" -eq 0 ]; then result=ok; else result=FAILED; status=1; tail -n 40 "$work/$name.log"; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1) || runs=""
  summary+=$(printf '%-16s %12s executions  %s' "$name" "${runs:-?}" "$result")$'\n'
}
for target in "build/$preset"/bin/*_fuzz; do
  [ "${#running[@]}" -lt "$parallel" ] || finish_one
  echo "== $(basename "$target"): ${seconds}s"
  fuzz_one "$target" &
  running[$!]=$(basename "$target")
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done
echo "== fuzzing summary (${seconds}s per target, $parallel at a time)"
printf '%s' "$summary"
exit $status

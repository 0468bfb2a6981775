#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a bounded
# time from its seed corpus. Fails on the first crash, leak, hang (an input
# that takes over 10 s) or sanitizer report; prints executions per target.
#   FUZZ_SECONDS=30 (per target)   FUZZ_JOBS=2 (build jobs)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-2}"

work=build/fuzz/run
mkdir -p "$work"
status=0
summary=""
for target in build/fuzz/bin/*_fuzz; do
  name=$(basename "$target")
  corpus="$work/corpus/$name"
  mkdir -p "$corpus" "$work/artifacts"
  seeds="fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  log="$work/$name.log"
  echo "== $name: ${seconds}s"
  if "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/$name-" "$corpus" $seeds >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=$(printf '%-16s %12s executions  %s' "$name" "${runs:-?}" "$result")$'\n'
done
echo "== fuzzing summary (${seconds}s per target)"
printf '%s' "$summary"
exit $status

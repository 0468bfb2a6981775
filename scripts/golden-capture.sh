#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Captures what callers of the library can see -- the call log, the wire trace
# (its hex lines are the bytes on the line, secrets masked) and the results --
# over the headless walk-through and the end-to-end suite, at full trace level,
# with times, process ids, day-file names and pty numbers normalised, so that
# two captures, before and after a change to the library, compare with diff:
#   scripts/golden-capture.sh /tmp/before      (on the old code)
#   scripts/golden-capture.sh /tmp/after && diff -r /tmp/before /tmp/after
# Needs the targets qx-epp-walkthrough, qx_e2e_tests and qx-epp-sim built.
# usage: scripts/golden-capture.sh OUTDIR [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
bin=${2:-build/default}/bin

# The end-to-end cases that read their own settings or logs (ports, levels,
# keys of the settings file), whose interleaving depends on the scheduler, or
# that wait out the pad's real pace.
skip='KeyAudit*:MemoryScan*:TraceHook*:SimProgram*:Threads*:Fork*:*Faults*:Rates/Slow*'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
rm -rf "$out"
mkdir -p "$out"

normalise() {
  sed -E -e "s#$work#WORK#g" \
         -e 's/^([\t ]*)[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}/\1HH:MM:SS:mmm/' \
         -e 's#/dev/pts/[0-9]+#/dev/pts/N#g' \
         -e 's#(/tmp/[A-Za-z_.-]*)[0-9]+#\1PID#g' \
         -e 's/\(([0-9]+) ms\)/(N ms)/g' \
         -e 's/ in [0-9]+ ms/ in N ms/g' \
         -e 's/(Para|Log)[0-9]{4}\.(log|txt)/\1MMDD.\2/'
}

# The logs of one run: each kind of day file joined, in the order written.
collect() {
  local logs=$1 name=$2
  for kind in Para Log; do
    cat "$logs"/"$kind"* 2>/dev/null | normalise >"$out/$name.$kind.txt" || true
  done
}

"$bin/qx-epp-walkthrough" --keep "$work/walk" | normalise >"$out/walkthrough.out"
collect "$work/walk/logs" walkthrough

cc -shared -fPIC -o "$work/redirect.so" tests/support/golden/settings_redirect.c -ldl
# Level 11 logs the QX_EPP_ calls, level 12 the NBQX_ calls; both with the trace.
for level in 11 12; do
  run=$work/e2e$level
  mkdir -p "$run"
  printf '[DEBUGTRACE]\nDEBUG=%s\n[NBQX]\nLOGPATH=%s/logs/\n' "$level" "$run" >"$run/qx_epp.ini"
  QX_GOLDEN_CONFIG="$run/qx_epp.ini" LD_PRELOAD="$work/redirect.so" \
    "$bin/qx_e2e_tests" --gtest_filter="-$skip" --gtest_brief=1 2>&1 | grep -v '^\[\|^Note:' |
    normalise >"$out/e2e$level.out" || true
  collect "$run/logs" "e2e$level"
done
wc -l "$out"/*

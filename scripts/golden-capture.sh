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
# With `service`, it captures what clients of the XFS4IoT service see instead:
# every message each client of the service's Python suite sends and receives,
# byte for byte (needs qx-xfs4iot and qx-epp-sim; a Release build is quickest).
# usage: scripts/golden-capture.sh OUTDIR [BUILD_DIR] [library|service]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
bin=${2:-build/default}/bin
part=${3:-library}

# The end-to-end cases that read their own settings or logs (ports, levels,
# keys of the settings file), whose interleaving depends on the scheduler, or
# that wait out the pad's real pace.
skip='KeyAudit*:MemoryScan*:TraceHook*:SimProgram*:Threads*:Fork*:*Faults*:Rates/Slow*'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
rm -rf "$out"
mkdir -p "$out"

# The messages in the suite's order, normalised: ports and temporary folders
# vary, and so does the order in which one connection's answers to different
# requests and its unsolicited events interleave, so each connection's
# messages are grouped by request (unsolicited ones apart), each group kept
# in its own order. A test whose keys are random each run is left out.
if [ "$part" = service ]; then
  QX_XFS4IOT_GOLDEN="$work/messages" QX_BIN_DIR="$PWD/$bin" /usr/bin/python3 -m pytest -p no:cacheprovider -q \
    -k 'not test_no_key_stays_in_the_service_memory' tests/xfs4iot 2>&1 |
    sed -E 's/ in [0-9.]+s( \([0-9:]+\))?/ in N s/' >"$out/suite.out" || true
  tail -n 1 "$out/suite.out"
  /usr/bin/python3 - "$work/messages" >"$out/service.messages" <<'GROUP'
import json, re, sys
lines = []
for number, line in enumerate(open(sys.argv[1], encoding="utf-8")):
    line = re.sub(r"(127\.0\.0\.1|\[::1\]|localhost):[0-9]+", r"\1:PORT", line.rstrip("\n"))
    line = re.sub(r"/tmp/qx_[a-z0-9_]+/", "/tmp/WORK/", line)
    tag, direction, text = re.match(r"(.* #[0-9]+) ([<>]) (.*)", line).groups()
    try:
        request = json.loads(text).get("header", {}).get("requestId")
    except (ValueError, AttributeError, RecursionError):
        request = None
    lines.append(((tag, json.dumps(request), number), line))
print(*(line for _, line in sorted(lines)), sep="\n")
GROUP
  wc -l "$out"/*
  exit 0
fi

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

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The soak: mixed commands against the simulated pad with random line faults
# at a fixed seed, built with AddressSanitizer so that LeakSanitizer checks
# at exit that nothing leaked. Arguments go to qx-soak:
#   scripts/soak.sh                      # 100,000 commands (about half an hour)
#   scripts/soak.sh --commands 5000      # a short run
#   scripts/soak.sh --fault-rate 0.05 --seed 7
#   scripts/soak.sh --commands 2000 --baud 2400   # the pad paced at 2400 baud both ways
# SOAK_PRESET=default runs the plain build instead. QX_PREBUILT=1 (set by the
# test command, which has just built the tree) runs it as it is.
set -Eeuo pipefail
trap 'echo "soak: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."

preset=${SOAK_PRESET:-asan}
if [ -z "${QX_PREBUILT:-}" ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target qx-soak -j "${SOAK_JOBS:-2}"
fi
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "build/$preset/bin/qx-soak" "$@"

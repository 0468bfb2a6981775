#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up and runs the main job: the simulated pad with its keypad window and
# the test program against it; where no display exists, a headless walk
# through every feature of the library against the simulator instead.
set -Eeuo pipefail
trap 'echo "run-demo: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."

scripts/install-packages.sh
# Only what this run starts is built, in the Release tree that the test
# command builds in full afterwards, so that no file is compiled twice.
if [ -n "${DISPLAY:-}" ]; then
  targets=(qx-epp-sim QX_EPP_API_TEST)
else
  targets=(qx-epp-walkthrough)
fi
echo "run-demo: configuring the release tree and building ${targets[*]}"
cmake --preset release >/dev/null
cmake --build --preset release --target "${targets[@]}" -j "$(nproc)"
bin="$PWD/build/release/bin"

if [ -n "${DISPLAY:-}" ]; then
  # The program keeps KeyValue.txt, which holds keys in the clear, in its
  # working folder: give it a private one, away from the work tree.
  run="${XDG_STATE_HOME:-$HOME/.local/state}/qx_epp/test-program"
  install -d -m 700 "$run"
  echo "The test program runs in $run (its KeyValue.txt is kept there)."
  "$bin/qx-epp-sim" --port 3 --gui &
  sim=$!
  trap 'kill $sim 2>/dev/null || true' EXIT
  (cd "$run" && "$bin/QX_EPP_API_TEST")
else
  echo "No display: running the headless walk-through against the simulator instead."
  "$bin/qx-epp-walkthrough"
fi

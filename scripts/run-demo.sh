#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up and runs the main job: the simulated pad with its keypad window and
# the test program against it; where no display exists, a headless walk
# through every feature of the library against the simulator instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
bin="$PWD/build/default/bin"

if [ -n "${DISPLAY:-}" ] && [ -x "$bin/QX_EPP_API_TEST" ] && [ -x "$bin/qx-epp-sim" ]; then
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

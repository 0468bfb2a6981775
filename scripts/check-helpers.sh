# SPDX-License-Identifier: Apache-2.0
# Sourced by the test scripts that print "ok - …" / "FAIL - …" lines and end
# with "N passed, M failed".

passed=0
failed=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "FAIL - $what"
  fi
}

# The simulator program on a new pty, its control panel fed through a pipe
# on descriptor 3: start_simulator PROGRAM FOLDER sets sim_pid and pty (the
# device, empty when it did not start); its output is FOLDER/sim.out.
sim_pid=
pty=
start_simulator() {
  mkfifo "$2/panel"
  "$1" <"$2/panel" >"$2/sim.out" 2>"$2/sim.err" &
  sim_pid=$!
  exec 3>"$2/panel"
  pty=
  for _ in $(seq 300); do
    grep -q '^ready' "$2/sim.out" 2>/dev/null && pty=$(sed -n 's/^device //p' "$2/sim.out") && return 0
    kill -0 "$sim_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
stop_simulator() {  # asks it to quit, and ends it if it does not within 5 s
  [ -n "$sim_pid" ] || return 0
  echo quit >&3 2>/dev/null
  exec 3>&- 2>/dev/null
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library's tests against a scripted pad as an ordinary user (uid 65534),
# as a terminal application that is not root meets the library: its port,
# settings and log rules, and everything else those tests check. The suite
# itself, run as root, also tries those rules in children of a uid of its own.
# Run as a user, this runs the tests as that user.
set -Eeuo pipefail
trap 'echo "as-user: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/../.."
preset=${QX_SUITE_PRESET:-default}  # the tree whose suite this runs
# One program per room of the library tested (tests/CMakeLists.txt).
programs=(qx_link_tests qx_calls_tests qx_platform_tests qx_commands_tests qx_crypto_tests qx_second_api_tests)
for program in "${programs[@]}"; do
  if [ ! -x "build/$preset/bin/$program" ]; then
    echo "as-user: build/$preset/bin/$program is missing: build the $preset preset first" >&2
    exit 1
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  for program in "${programs[@]}"; do
    "build/$preset/bin/$program" --gtest_brief=1
  done
  exit 0
fi
# The build folder may sit where the user cannot reach it: copies in a folder it can.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
for program in "${programs[@]}"; do
  cp "build/$preset/bin/$program" "$work/"
done
cd "$work"
for program in "${programs[@]}"; do
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH=/usr/bin:/bin TMPDIR=/tmp "$work/$program" --gtest_brief=1
done

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library's link tests as an ordinary user (uid 65534), as a terminal
# application that is not root meets the library: its port, settings and log
# rules, and everything else the suite checks. The suite itself, run as root,
# also tries those rules in children of a uid of its own. Run as a user, this
# runs the tests as that user.
set -Eeuo pipefail
trap 'echo "as-user: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/../.."
preset=${QX_SUITE_PRESET:-default}  # the tree whose suite this runs
tests=build/$preset/bin/qx_link_tests
if [ ! -x "$tests" ]; then
  echo "as-user: $tests is missing: build the $preset preset first" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  exec "$tests" --gtest_brief=1
fi
# The build folder may sit where the user cannot reach it: a copy in a folder it can.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
cp "$tests" "$work/"
cd "$work"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -i PATH=/usr/bin:/bin TMPDIR=/tmp "$work/qx_link_tests" --gtest_brief=1

# SPDX-License-Identifier: Apache-2.0
"""scripts/install-packages.sh decides what to install from what dpkg knows.

Its decisions are driven here with stand-ins for dpkg-query, apt-get, sudo
and id on a PATH that holds nothing else but a shell's basic tools, so the
machine's own packages and rights play no part: a table of package states
(never installed, half-installed, removed with its configuration left,
installed), users (root, an ordinary user with and without sudo) and apt-get
failures, each with what must be asked for, run, printed and returned.
"""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "install-packages.sh"

# The stand-ins keep the package database in $FAKE/state ("name status" lines)
# and note each call in $FAKE/calls, one line each.
DPKG_QUERY = r"""#!/bin/bash
# dpkg-query -W -f=FORMAT NAME...: a line per known name; exit 1 when one is unknown
shift 2
status=0
for name in "$@"; do
  line=$(grep "^$name " "$FAKE/state")
  if [ -n "$line" ]; then echo "$line"; else echo "dpkg-query: no packages found matching $name" >&2; status=1; fi
done
exit $status
"""
APT_GET = r"""#!/bin/bash
echo "apt-get uid=$FAKE_UID frontend=${DEBIAN_FRONTEND:-unset} $*" >>"$FAKE/calls"
[ "$FAKE_UID" = 0 ] || { echo "E: Could not open lock file - open (13: Permission denied)" >&2; exit 100; }
case $1 in
  update) exit "${FAKE_UPDATE_EXIT:-0}" ;;
  install)
    status=0
    for name in "$@"; do
      case $name in -*|install) continue ;; esac
      if grep -qxF "$name" "$FAKE/unavailable" 2>/dev/null; then
        echo "E: Unable to locate package $name" >&2; status=100; continue
      fi
      grep -v "^$name " "$FAKE/state" >"$FAKE/state.new"; echo "$name installed" >>"$FAKE/state.new"
      mv "$FAKE/state.new" "$FAKE/state"
    done
    exit $status ;;
esac
exit 100
"""
# sudo resets the environment, as the real one does by default.
SUDO = r"""#!/bin/bash
echo "sudo $*" >>"$FAKE/calls"
exec env -u DEBIAN_FRONTEND FAKE_UID=0 "$@"
"""
ID = r"""#!/bin/bash
[ "$1" = -u ] && echo "$FAKE_UID"
"""
BASIC_TOOLS = ["bash", "env", "grep", "cat", "mv", "echo"]

# The build group as the script lists it: the cases below are about its
# decisions, not about which packages the list holds.
BUILD = re.search(r'\[build\]="([^"]*)"', SCRIPT.read_text()).group(1).split()


def run(tmp_path, state, args=(), uid=0, with_sudo=True, unavailable=(), update_exit=0):
    fake = tmp_path / "fake"
    bin_dir = fake / "bin"
    bin_dir.mkdir(parents=True)
    stand_ins = {"dpkg-query": DPKG_QUERY, "apt-get": APT_GET, "id": ID}
    if with_sudo:
        stand_ins["sudo"] = SUDO
    for name, text in stand_ins.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    for tool in BASIC_TOOLS:
        (bin_dir / tool).symlink_to(shutil.which(tool))
    (fake / "state").write_text("".join(f"{name} {status}\n" for name, status in state.items()))
    (fake / "calls").write_text("")
    (fake / "unavailable").write_text("".join(f"{name}\n" for name in unavailable))
    env = {"PATH": str(bin_dir), "FAKE": str(fake), "FAKE_UID": str(uid), "FAKE_UPDATE_EXIT": str(update_exit)}
    result = subprocess.run(["bash", str(SCRIPT), *args], env=env, capture_output=True, text=True, timeout=60)
    calls = (fake / "calls").read_text().splitlines()
    return result, calls


def installs(calls):
    """The package names of each apt-get install, in order."""
    return [[word for word in call.split()[4:] if not word.startswith("-")]
            for call in calls if call.startswith("apt-get") and " install " in call]


def updates(calls):
    return [call for call in calls if call.startswith("apt-get") and call.endswith(" update -qq")]


EVERYTHING_INSTALLED = {name: "installed" for name in BUILD}
SOME_MISSING = dict(EVERYTHING_INSTALLED, **{"ccache": "half-installed", "libcli11-dev": "config-files",
                                             "qt6-base-dev": "unpacked"})
del SOME_MISSING["cmake"]  # never installed: dpkg-query knows nothing of it and exits 1

CASES = {
    # name: (state, run options, expected exit, packages installed, apt-get update runs, words printed)
    "all installed": (EVERYTHING_INSTALLED, {}, 0, [], 0, f"all {len(BUILD)} packages of build are installed"),
    "none installed, root": ({}, {}, 0, [BUILD], 1, f"{len(BUILD)} of {len(BUILD)} packages missing"),
    "unknown, half-installed and removed ones, root": (
        SOME_MISSING, {}, 0, [["cmake", "ccache", "qt6-base-dev", "libcli11-dev"]], 1,
        f"4 of {len(BUILD)} packages missing, installing: cmake ccache qt6-base-dev libcli11-dev"),
    "not root, through sudo": (SOME_MISSING, {"uid": 1000}, 0, [["cmake", "ccache", "qt6-base-dev", "libcli11-dev"]],
                               1, "installed 4 packages"),
    "not root, no sudo": (SOME_MISSING, {"uid": 1000, "with_sudo": False}, 1, [], 0,
                          "sudo is not here: run as root, or install: cmake ccache qt6-base-dev libcli11-dev"),
    "a package apt cannot find": (SOME_MISSING, {"unavailable": ["ccache"]}, 1,
                                  [["cmake", "ccache", "qt6-base-dev", "libcli11-dev"]], 1,
                                  "could not install ccache (apt-get install exited 100)"),
    "apt-get update fails, the old lists do": (SOME_MISSING, {"update_exit": 100}, 0,
                                               [["cmake", "ccache", "qt6-base-dev", "libcli11-dev"]], 1,
                                               "apt-get update failed (exit 100)"),
    "a group that does not exist": ({}, {"args": ["nonsense"]}, 2, [], 0, "no group 'nonsense'"),
}


@pytest.mark.parametrize("case", CASES.keys())
def test_decisions(tmp_path, case):
    state, options, exit_code, installed, update_runs, words = CASES[case]
    result, calls = run(tmp_path, state, **options)
    printed = result.stdout + result.stderr
    assert result.returncode == exit_code, printed
    assert words in printed
    assert installs(calls) == installed, calls
    assert len(updates(calls)) == update_runs, calls
    for call in calls:
        if call.startswith("apt-get"):
            assert "uid=0 frontend=noninteractive" in call or " update " in call, call
    if options.get("uid", 0) != 0 and installed:
        assert all(call.startswith("sudo") or call.startswith("apt-get") for call in calls)
        assert sum(call.startswith("sudo") for call in calls) == 2, calls


def test_groups_ask_for_their_own_packages(tmp_path):
    """`build test` asks about both lists and nothing of the Windows one; `all` about every list."""
    result, calls = run(tmp_path, {}, args=["build", "test"])
    assert result.returncode == 0, result.stderr
    asked = installs(calls)[0]
    assert "ccache" in asked and "python3-cryptography" in asked and "git" in asked
    assert "wine" not in asked and "lintian" not in asked

    result, calls = run(tmp_path / "all", {}, args=["all"])
    assert result.returncode == 0, result.stderr
    assert {"wine", "lintian", "chromium", "cmake"} <= set(installs(calls)[0])

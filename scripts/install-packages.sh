#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The one list of the Debian packages that building, testing and packaging
# need, installed when missing (with sudo when not run as root). Says what it
# found and what it does; when something cannot be installed it names it and
# exits non-zero.
#   scripts/install-packages.sh [GROUP...]     GROUP: build (the default), test, package, windows, all, fresh
set -euo pipefail

declare -A groups=(
  # The library, the simulator, the test program, qx-epp and the XFS4IoT service
  # (Boost.Beast and Asio, 1.81; prometheus-cpp and libsystemd for its figures
  # and journal entries); the unit and link tests.
  [build]="build-essential cmake ninja-build pkg-config ccache
           libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
           qt6-base-dev qt6-base-dev-tools fonts-wqy-microhei
           libcli11-dev nlohmann-json3-dev libboost1.81-dev prometheus-cpp-dev libsystemd-dev"
  # The test command beyond the build: a real X server with input events
  # (test program), clang's libFuzzer and sanitizer runtimes (fuzzers), pytest
  # (the Python module), an independent WebSocket client, JSON Schema checks
  # and an independent DES (the XFS4IoT service); a headless browser and its
  # driver (the XFS4IoT console); git, which lists the sources the kit's
  # FetchContent check packs; the tools the service's tests call: openssl
  # (test certificates), passwd (a second user, made and removed), iproute2
  # (the machine's own address, for a client that is not on loopback), and
  # prometheus (a real server scrapes the service's figures; promtool).
  [test]="xvfb xauth libxtst-dev clang libfuzzer-14-dev libclang-rt-14-dev python3-pytest
          python3-websockets python3-jsonschema python3-cryptography chromium chromium-driver
          python3-selenium git openssl passwd iproute2 prometheus"
  # The Debian packages and their checks: dpkg-buildflags and dpkg-gensymbols
  # (dpkg-dev), hardening-check (devscripts), lintian; file and binutils for
  # CPack's shlibdeps and debug symbols; systemd for systemd-analyze, which
  # checks the XFS4IoT service's unit.
  [package]="dpkg-dev devscripts lintian file binutils systemd"
  # The Windows DLLs, cross-built and run under Wine.
  [windows]="mingw-w64 wine wine64"
  # scripts/fresh-machine.sh, which makes a new Debian root (not part of "all").
  [fresh]="mmdebstrap"
)

say() { echo "install-packages: $*"; }
fail() { echo "install-packages: $*" >&2; exit 1; }

wanted=("${@:-build}")
[ "${wanted[*]}" = all ] && wanted=(build test package windows)
packages=()
for group in "${wanted[@]}"; do
  [ -n "${groups[$group]+set}" ] || { echo "install-packages: no group '$group'" >&2; exit 2; }
  read -r -a listed <<<"$(echo ${groups[$group]})"
  packages+=("${listed[@]}")
done

command -v dpkg-query >/dev/null ||
  fail "dpkg-query not found: this script installs Debian's packages; install these by other means: ${packages[*]}"

# The packages of the list that are not fully installed. dpkg-query prints a
# line for each package it knows and exits 1 when it does not know one (never
# installed): that is an answer, not a failure. A package counts when its
# state is "installed"; half-installed, unpacked or removed ones do not.
not_installed() {
  local known
  known=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null) || true
  local package
  for package in "$@"; do
    grep -qxF "$package installed" <<<"$known" || echo "$package"
  done
}

mapfile -t missing < <(not_installed "${packages[@]}")
if [ ${#missing[@]} -eq 0 ]; then
  say "all ${#packages[@]} packages of ${wanted[*]} are installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    fail "installing needs root, and sudo is not here: run as root, or install: ${missing[*]}"
  sudo=(sudo)
fi

say "${#missing[@]} of ${#packages[@]} packages missing, installing: ${missing[*]}"
# A failed update leaves the lists from before, which may still do: go on,
# and let the install say what it cannot find.
"${sudo[@]}" apt-get update -qq || say "apt-get update failed (exit $?); installing from the lists already here"
status=0
# sudo resets the environment: the frontend is set on apt-get's own command line.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" || status=$?

mapfile -t still_missing < <(not_installed "${missing[@]}")
if [ ${#still_missing[@]} -gt 0 ]; then
  fail "could not install ${still_missing[*]} (apt-get install exited $status)"
fi
[ "$status" -eq 0 ] || fail "apt-get install exited $status, though every package is now installed"
say "installed ${#missing[@]} packages"

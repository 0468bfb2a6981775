#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The one list of the Debian packages that building, testing and packaging
# need, installed when missing (with sudo when not run as root).
#   scripts/install-packages.sh [GROUP...]     GROUP: build (the default), test, package, windows, all
set -euo pipefail

declare -A groups=(
  # The library, the simulator, the test program, qx-epp and the XFS4IoT service
  # (Boost.Beast and Asio, 1.81); the unit and link tests.
  [build]="build-essential cmake ninja-build pkg-config ccache
           libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
           qt6-base-dev qt6-base-dev-tools fonts-wqy-microhei
           libcli11-dev nlohmann-json3-dev libboost1.81-dev"
  # The test command beyond the build: a real X server with input events
  # (test program), clang's libFuzzer and sanitizer runtimes (fuzzers), pytest
  # (the Python module), an independent WebSocket client and JSON Schema
  # checks (the XFS4IoT service); a headless browser and its driver (the XFS4IoT console).
  [test]="xvfb xauth libxtst-dev clang libfuzzer-14-dev libclang-rt-14-dev python3-pytest
          python3-websockets python3-jsonschema chromium chromium-driver python3-selenium"
  # The Debian packages and their checks: dpkg-buildflags and dpkg-gensymbols
  # (dpkg-dev), hardening-check (devscripts), lintian; file and binutils for
  # CPack's shlibdeps and debug symbols; systemd for systemd-analyze, which
  # checks the XFS4IoT service's unit.
  [package]="dpkg-dev devscripts lintian file binutils systemd"
  # The Windows DLLs, cross-built and run under Wine.
  [windows]="mingw-w64 wine wine64"
)

wanted=("${@:-build}")
[ "${wanted[*]}" = all ] && wanted=(build test package windows)
packages=()
for group in "${wanted[@]}"; do
  [ -n "${groups[$group]+set}" ] || { echo "install-packages: no group '$group'" >&2; exit 2; }
  read -r -a listed <<<"$(echo ${groups[$group]})"
  packages+=("${listed[@]}")
done

# One dpkg-query for all of them: the test command asks three times.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/ install ok installed$//p')
missing=()
for package in "${packages[@]}"; do
  grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"

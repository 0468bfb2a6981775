#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The integrator's kit, as a user meets it: the Release build installed into a
# temporary prefix; from that prefix the C example (built with pkg-config and
# with find_package), the C++ example, the Python example, the Python module's tests and the test
# program, against the prefix's own simulator; the five Debian packages built,
# unpacked and checked with lintian; the XFS4IoT service's systemd unit
# verified and its command line run from the unpacked package; the repository
# built into a parent project with add_subdirectory and with FetchContent. Nothing may find the
# build tree: no LD_LIBRARY_PATH, and every program says which library it runs.
# Ends with "N passed, M failed" and exits non-zero when anything failed.
#   JOBS=2 (build jobs)   KEEP=1 (keep the work folder)
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${JOBS:-2}
started=$(date +%s)

source scripts/check-helpers.sh
timings=""
phase_name=""
phase_started=$started
phase() {  # phase "name": starts a phase; the time of the one before is kept
  local now
  now=$(date +%s)
  [ -n "$phase_name" ] && timings+=$(printf '#   %-46s %4d s' "$phase_name" $((now - phase_started)))$'\n'
  phase_name=$1
  phase_started=$now
  [ -z "$1" ] || echo "# $1"
}
finish() {
  phase ""
  printf '# time taken\n%s#   %-46s %4d s\n' "$timings" "in all" $(($(date +%s) - started))
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

scripts/install-packages.sh build test package ||
  { echo "FAIL - installing lintian, pytest and dpkg-dev"; exit 1; }

# Nothing from the caller's environment may point at a build tree.
unset LD_LIBRARY_PATH LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH PKG_CONFIG_PATH \
      CMAKE_PREFIX_PATH PYTHONPATH QX_EPP_SIM
work=$(mktemp -d /tmp/qx-kit.XXXXXX)
prefix=$work/prefix
export QX_EPP_CONFIG=$work/none.ini  # no settings file: both ends use their defaults
export PYTHONDONTWRITEBYTECODE=1
python=/usr/bin/python3              # Debian's, which reads lib/python3/dist-packages

cleanup() {
  stop_simulator
  if [ -n "${KEEP:-}" ]; then echo "# kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

under_prefix() {
  case $1 in "$prefix"/*) return 0 ;; esac
  echo "#   not in the prefix: $1"
  return 1
}
shows() {  # shows FILE PATTERN: FILE has a line matching the extended regex
  grep -q -E -- "$2" "$1" && return 0
  echo "#   no line matching '$2' in:"
  sed 's/^/#     /' "$1"
  return 1
}

# ---- The Release build, installed --------------------------------------------------

phase "Release build (library, simulator, test program)"
release_build() { cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs"; }
check "the Release configuration builds (g++, warnings as errors)" release_build
phase "install into a temporary prefix"
install_prefix() {
  cmake --install build/release --prefix "$prefix" >"$work/install.log" 2>&1 && return 0
  tail -20 "$work/install.log" | sed 's/^/#   /'
  return 1
}
check "cmake --install into a temporary prefix" install_prefix
[ -d "$prefix" ] || finish

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$prefix/lib/$multiarch
installed_files() {
  local missing=0 path
  for path in include/QX_EPP_API.h "lib/$multiarch/libQX_EPP_API.so.2.1.0.4" \
      "lib/$multiarch/pkgconfig/qx_epp_api.pc" "lib/$multiarch/cmake/QX_EPP_API/QX_EPP_APIConfig.cmake" \
      "lib/$multiarch/cmake/QX_EPP_API/QX_EPP_APIConfigVersion.cmake" \
      bin/qx-epp-sim bin/QX_EPP_API_TEST bin/qx-epp share/man/man1/qx-epp-sim.1 share/man/man1/QX_EPP_API_TEST.1 \
      share/man/man1/qx-epp.1 \
      lib/python3/dist-packages/qx_epp/__init__.py lib/python3/dist-packages/qx_epp/_header.py \
      share/doc/libqx-epp-api-dev/README.md share/doc/libqx-epp-api-dev/examples/c/qx_epp_example.c \
      share/doc/libqx-epp-api-dev/examples/python/qx_epp_example.py share/doc/qx-epp-tools/simulator.md; do
    [ -f "$prefix/$path" ] || { echo "#   missing: $path"; missing=1; }
  done
  [ "$(readlink "$libdir/libQX_EPP_API.so.2")" = libQX_EPP_API.so.2.1.0.4 ] || { echo "#   bad link .so.2"; missing=1; }
  [ "$(readlink "$libdir/libQX_EPP_API.so")" = libQX_EPP_API.so.2 ] || { echo "#   bad link .so"; missing=1; }
  return $missing
}
dynamic_entry() {  # dynamic_entry FILE TEXT: readelf -d shows TEXT
  readelf -d "$1" | grep -q -F -- "$2" && return 0
  readelf -d "$1" | grep -E 'SONAME|RPATH|RUNPATH' | sed 's/^/#   /'
  return 1
}
check "the prefix holds the header, the library and its links, .pc, CMake package, tools, docs" installed_files
check "SONAME libQX_EPP_API.so.2" dynamic_entry "$libdir/libQX_EPP_API.so.2.1.0.4" \
  "Library soname: [libQX_EPP_API.so.2]"
check "the test program's RPATH (not RUNPATH) is \$ORIGIN/../lib/$multiarch" dynamic_entry \
  "$prefix/bin/QX_EPP_API_TEST" "(RPATH)              Library rpath: [\$ORIGIN/../lib/$multiarch]"

# ---- The examples against the prefix's simulator -----------------------------------

phase "examples against the simulator"
start_simulator "$prefix/bin/qx-epp-sim" "$work"
check "the installed simulator serves a pty" test -n "$pty"
export QX_EPP_COM5=$pty

cp -r "$prefix/share/doc/libqx-epp-api-dev/examples" "$work/examples"
# How the programs below are started: as they are, or (second round) with
# another copy of the library known to the system loader.
launch=()
example_runs() {  # example_runs NAME COMMAND...: on port 5 it reaches the pad, with the prefix's library
  local out=$work/$1.out
  "${launch[@]}" "${@:2}" 5 >"$out" 2>&1 || { sed 's/^/#   /' "$out"; return 1; }
  # The examples' sample keys give these values (computed with OpenSSL).
  shows "$out" '^library +2\.1\.0\.4 /' && under_prefix "$(sed -n 's/^library *2\.1\.0\.4 //p' "$out")" &&
    shows "$out" '^pad +QX-EPP-SIM1\.00, serial data [0-9A-F]{16}$' &&
    shows "$out" '^work key +check value F5EF4D38 \(matches\)$' && shows "$out" '^MAC +CE7E1533E74A8439$'
}
cpp_example_runs() {
  example_runs cpp "$work/build-cpp/qx_epp_example_cpp" &&
    shows "$work/cpp.out" '^encrypted +[0-9A-F]{32} \(decrypts back\)$' &&
    shows "$work/cpp.out" '^refused +QX_EPP_PinCalMAC: .*hex.* \(-6\)$'
}
c_with_pkg_config() {
  local PKG_CONFIG_PATH=$libdir/pkgconfig
  export PKG_CONFIG_PATH
  # shellcheck disable=SC2046 # pkg-config's words are meant to split
  cc -std=c99 -Wall -Wextra -pedantic -Werror "$work/examples/c/qx_epp_example.c" \
    $(pkg-config --cflags --libs qx_epp_api) -Wl,-rpath,"$(pkg-config --variable=libdir qx_epp_api)" \
    -o "$work/c-pkg-config"
}
cmake_example() {  # cmake_example FOLDER: find_package from the prefix, warnings as errors
  cmake -S "$work/examples/$1" -B "$work/build-$1" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_C_FLAGS="-Wall -Wextra" -DCMAKE_CXX_FLAGS="-Wall -Wextra" >"$work/cmake-$1.log" 2>&1 &&
    cmake --build "$work/build-$1" >>"$work/cmake-$1.log" 2>&1 && return 0
  tail -20 "$work/cmake-$1.log" | sed 's/^/#   /'
  return 1
}
outside_the_repository() {  # the program's RPATH/RUNPATH names nothing of the repository
  readelf -d "$1" | grep -q -F -e "$root" || return 0
  echo "#   $1 points into $root"
  return 1
}
check "C example: built with pkg-config" c_with_pkg_config
check "C example (pkg-config): runs against the pad with the prefix's library" \
  example_runs c-pkg-config "$work/c-pkg-config"
check "C example: built with find_package(QX_EPP_API 2.1)" cmake_example c
check "C example (find_package): runs against the pad with the prefix's library" \
  example_runs c-cmake "$work/build-c/qx_epp_example"
check "C++ example: built with find_package" cmake_example cpp
check "C++ example: runs; a refused call throws its code and text" cpp_example_runs
for program in "$work/c-pkg-config" "$work/build-c/qx_epp_example" "$work/build-cpp/qx_epp_example_cpp"; do
  check "$(basename "$program"): no search path into the repository" outside_the_repository "$program"
done

python_module_from_prefix() {
  local where path
  where=$("${launch[@]}" env PYTHONPATH="$prefix/lib/python3/dist-packages" $python -c \
    'import qx_epp; print(qx_epp.__file__); print(qx_epp.library_file); print(qx_epp.library_version()[0])') ||
    return 1
  while read -r path; do under_prefix "$path" || return 1; done <<<"$where"
}
# The binding's tests, copied out of the repository so that no source folder is on the path:
# the installed module against the installed header and the installed example (../../examples).
python_tests() {
  mkdir -p "$work/tests/python" && cp tests/python/test_qx_epp.py "$work/tests/python/" || return 1
  (cd "$work" && PYTHONPATH=$prefix/lib/python3/dist-packages QX_EPP_SIM=$prefix/bin/qx-epp-sim \
    $python -m pytest -q -p no:cacheprovider "$work/tests/python/test_qx_epp.py" >"$work/pytest.out" 2>&1)
  local status=$?
  tail -n "$([ $status -eq 0 ] && echo 1 || echo 40)" "$work/pytest.out" | sed 's/^/#   /'
  return $status
}
python_example=(env PYTHONPATH="$prefix/lib/python3/dist-packages" $python "$work/examples/python/qx_epp_example.py")
check "Python: the module and the library it loads are the prefix's" python_module_from_prefix
check "Python example: runs against the pad with the prefix's library" example_runs python "${python_example[@]}"
check "Python: pytest of the installed module (its table against the installed header) against the simulator" \
  python_tests

qx_epp_tool_from_prefix() {  # the command-line tool reads the pad with the prefix's library
  local out=$work/qx-epp.json
  "${launch[@]}" "$prefix/bin/qx-epp" --port 5 --json info >"$out" 2>&1 || { sed 's/^/#   /' "$out"; return 1; }
  under_prefix "$($python -c 'import json, sys; print(json.load(open(sys.argv[1]))["library_path"])' "$out")"
}
check "qx-epp: info against the pad with the prefix's library" qx_epp_tool_from_prefix

# The test program loads the library at run time, here by its SONAME through
# its RPATH: it must reach the prefix's copy; then it is stopped.
test_program_finds_the_library() {
  local run=$work/test-program status=1 pid
  rm -rf "$run"
  mkdir -p "$run"
  (cd "$run" && exec "${launch[@]}" env QT_QPA_PLATFORM=offscreen LD_DEBUG=libs LD_DEBUG_OUTPUT="$run/ld" \
    "$prefix/bin/QX_EPP_API_TEST" >"$run/out" 2>&1) &
  pid=$!
  local wanted loaded
  wanted=$(realpath "$libdir/libQX_EPP_API.so.2")
  for _ in $(seq 300); do
    loaded=$(cat "$run"/ld.* 2>/dev/null | sed -n 's/.*calling init: \(.*\/libQX_EPP_API\.so.*\)$/\1/p')
    if [ -n "$loaded" ]; then
      [ "$(realpath "$loaded")" = "$wanted" ] && status=0
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ $status -eq 0 ] || cat "$run"/ld.* 2>/dev/null | grep -F QX_EPP | tail -10 | sed 's/^/#   /'
  return $status
}
check "the installed test program loads the prefix's library" test_program_finds_the_library

# ---- The same beside another copy of the library ------------------------------------

phase "the prefix's programs beside another copy known to the system loader"
# A copy of the library under a made-up version, as another version's packages
# installed system-wide would be: every program of the prefix must still load
# the prefix's own copy. The loader learns of the copy from a cache of its own,
# bind-mounted over /etc/ld.so.cache in a private mount namespace, so nothing on
# the machine changes. Where that cannot be done, LD_LIBRARY_PATH names it;
# a program linked with a RUNPATH (the examples, qx-epp) rightly puts that first,
# so then only the Python module and the test program (RPATH) are checked.
system_copy=$work/system-copy
mkdir -p "$system_copy"
cp "$libdir/libQX_EPP_API.so.2.1.0.4" "$system_copy/libQX_EPP_API.so.2.9.9.9"
ln -s libQX_EPP_API.so.2.9.9.9 "$system_copy/libQX_EPP_API.so.2"
ln -s libQX_EPP_API.so.2 "$system_copy/libQX_EPP_API.so"
# Runs a command with the loader reading $work/ld.so.cache.
with_cache=(unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/ld.so.cache && exec "$@"'
            "$work/ld.so.cache")
if ldconfig -i -X -C "$work/ld.so.cache" "$system_copy" 2>/dev/null &&
    "${with_cache[@]}" ldconfig -p 2>/dev/null | grep -q -F "$system_copy/libQX_EPP_API.so.2"; then
  launch=("${with_cache[@]}")
  echo "#   the copy is in the loader's cache"
else
  launch=(env LD_LIBRARY_PATH="$system_copy")
  echo "#   the copy is on LD_LIBRARY_PATH (no private mount namespace here)"
fi
loads_the_copy() {  # the loader finds the copy when nothing says otherwise
  local found
  found=$("${launch[@]}" $python -c 'import ctypes, os
class Info(ctypes.Structure):
    _fields_ = [("f", ctypes.c_char_p), ("b", ctypes.c_void_p), ("s", ctypes.c_char_p), ("a", ctypes.c_void_p)]
lib = ctypes.CDLL("libQX_EPP_API.so.2")
info = Info()
ctypes.CDLL(None).dladdr(ctypes.cast(lib.QX_EPP_ResultText, ctypes.c_void_p), ctypes.byref(info))
print(os.path.realpath(info.f.decode()))')
  [ "$found" = "$system_copy/libQX_EPP_API.so.2.9.9.9" ] && return 0
  echo "#   by its SONAME the loader finds $found"
  return 1
}
check "the loader finds the other copy by the SONAME" loads_the_copy
check "Python (other copy present): the module loads the prefix's library" python_module_from_prefix
check "Python example (other copy present): runs with the prefix's library" example_runs python "${python_example[@]}"
check "the installed test program (other copy present) loads the prefix's library" test_program_finds_the_library
if [ "${launch[0]}" = unshare ]; then
  check "C example (pkg-config, other copy present): runs with the prefix's library" \
    example_runs c-pkg-config "$work/c-pkg-config"
  check "C example (find_package, other copy present): runs with the prefix's library" \
    example_runs c-cmake "$work/build-c/qx_epp_example"
  check "C++ example (other copy present): runs with the prefix's library" cpp_example_runs
  check "qx-epp (other copy present): info with the prefix's library" qx_epp_tool_from_prefix
fi
launch=()
stop_simulator

# ---- The Debian packages ------------------------------------------------------------

phase "Debian packages (CPack, dpkg-deb, dpkg-gensymbols, hardening-check, lintian)"
packages=(libqx-epp-api2_2.1.0.4_amd64 libqx-epp-api-dev_2.1.0.4_amd64 qx-epp-tools_2.1.0.4_amd64
          python3-qx-epp_2.1.0.4_all qx-xfs4iot_2.1.0.4_amd64)
all_packages() {
  cpack --config build/release/CPackConfig.cmake -B "$work/debs" >"$work/cpack.log" 2>&1 ||
    { tail -20 "$work/cpack.log" | sed 's/^/#   /'; return 1; }
  local package missing=0
  for package in "${packages[@]}"; do
    [ -f "$work/debs/$package.deb" ] || { echo "#   missing $package.deb"; missing=1; }
  done
  return $missing
}
check "CPack builds the five packages" all_packages

# What each package must hold (and, after "!", must not hold).
declare -A contents=(
  [libqx-epp-api2]="usr/lib/$multiarch/libQX_EPP_API.so.2 usr/lib/$multiarch/libQX_EPP_API.so.2.1.0.4
    usr/share/doc/libqx-epp-api2/copyright usr/share/doc/libqx-epp-api2/changelog.gz
    !usr/lib/$multiarch/libQX_EPP_API.so !usr/include/QX_EPP_API.h"
  [libqx-epp-api-dev]="usr/include/QX_EPP_API.h usr/lib/$multiarch/libQX_EPP_API.so
    usr/lib/$multiarch/pkgconfig/qx_epp_api.pc usr/lib/$multiarch/cmake/QX_EPP_API/QX_EPP_APIConfig.cmake
    usr/lib/$multiarch/cmake/QX_EPP_API/QX_EPP_APITargets.cmake
    usr/lib/$multiarch/cmake/QX_EPP_API/QX_EPP_APIConfigVersion.cmake
    usr/share/doc/libqx-epp-api-dev/examples/c/qx_epp_example.c
    usr/share/doc/libqx-epp-api-dev/examples/cpp/qx_epp.hpp usr/share/doc/libqx-epp-api-dev/examples/python/qx_epp_example.py
    usr/share/doc/libqx-epp-api-dev/copyright
    !usr/lib/$multiarch/libQX_EPP_API.so.2.1.0.4"
  [qx-epp-tools]="usr/bin/qx-epp-sim usr/bin/QX_EPP_API_TEST usr/bin/qx-epp usr/share/man/man1/qx-epp.1.gz
    usr/share/man/man1/qx-epp-sim.1.gz
    usr/share/man/man1/QX_EPP_API_TEST.1.gz usr/share/doc/qx-epp-tools/copyright
    !usr/share/man/man1/qx-epp-sim.1"
  [python3-qx-epp]="usr/lib/python3/dist-packages/qx_epp/__init__.py
    usr/lib/python3/dist-packages/qx_epp/_installed.py usr/lib/python3/dist-packages/qx_epp/_header.py
    usr/share/doc/python3-qx-epp/copyright"
  [qx-xfs4iot]="usr/bin/qx-xfs4iot usr/share/man/man1/qx-xfs4iot.1.gz usr/lib/systemd/system/qx-xfs4iot.service
    usr/lib/sysusers.d/qx-xfs4iot.conf
    usr/share/qx-xfs4iot/console/index.html usr/share/qx-xfs4iot/console/js/client.js
    usr/share/doc/qx-xfs4iot/copyright usr/share/doc/qx-xfs4iot/changelog.gz
    !usr/share/man/man1/qx-xfs4iot.1 !usr/bin/qx-epp-sim !lib/systemd/system/qx-xfs4iot.service"
)
declare -A depends=(
  [libqx-epp-api2]="libc6 (>="
  [libqx-epp-api-dev]="libqx-epp-api2 (= 2.1.0.4)"
  [qx-epp-tools]="libqx-epp-api2 (>= 2.1.0.4)"
  [python3-qx-epp]="python3, libqx-epp-api2 (>= 2.1.0.4)"
  [qx-xfs4iot]="libqx-epp-api2 (>= 2.1.0.4)"
)
package_contents() {  # package_contents NAME FILE
  local tree=$work/unpacked/$1 bad=0 entry
  mkdir -p "$tree" && dpkg-deb -x "$2" "$tree" || return 1
  for entry in ${contents[$1]}; do
    if [[ $entry == !* ]]; then
      [ ! -e "$tree/${entry#!}" ] && [ ! -L "$tree/${entry#!}" ] || { echo "#   must not hold ${entry#!}"; bad=1; }
    else  # (a link may point into another package)
      [ -e "$tree/$entry" ] || [ -L "$tree/$entry" ] || { echo "#   missing $entry"; bad=1; }
    fi
  done
  dpkg-deb -f "$2" Depends | grep -q -F "${depends[$1]}" ||
    { echo "#   Depends lacks '${depends[$1]}': $(dpkg-deb -f "$2" Depends)"; bad=1; }
  return $bad
}
for package in "${packages[@]}"; do
  name=${package%%_*}
  check "$name: contents and dependencies" package_contents "$name" "$work/debs/$package.deb"
done
control_file() {  # control_file PACKAGE FILE LINE: the package's control FILE holds LINE
  dpkg-deb --ctrl-tarfile "$work/debs/$1.deb" | tar -xO "./$2" 2>/dev/null | grep -q -x -F "$3" && return 0
  echo "#   no line '$3' in $2"
  return 1
}
check "libqx-epp-api2: shlibs file for packages that link it" \
  control_file libqx-epp-api2_2.1.0.4_amd64 shlibs "libQX_EPP_API 2 libqx-epp-api2 (>= 2.1.0.4)"
check "libqx-epp-api2: ldconfig trigger" \
  control_file libqx-epp-api2_2.1.0.4_amd64 triggers "activate-noawait ldconfig"
no_maintainer_scripts() {  # ldconfig runs through the trigger alone
  local scripts
  scripts=$(dpkg-deb --ctrl-tarfile "$work/debs/$1.deb" | tar -t | grep -E 'post|pre' || true)
  [ -z "$scripts" ] && return 0
  echo "#   maintainer scripts: $scripts"
  return 1
}
check "libqx-epp-api2: no maintainer scripts (ldconfig by trigger)" no_maintainer_scripts libqx-epp-api2_2.1.0.4_amd64
only_sysusers_postinst() {  # it makes the group at once; the unit is enabled by the administrator
  local scripts
  scripts=$(dpkg-deb --ctrl-tarfile "$work/debs/$1.deb" | tar -t | grep -E 'post|pre' || true)
  [ "$scripts" = ./postinst ] || { echo "#   maintainer scripts: $scripts"; return 1; }
  dpkg-deb --ctrl-tarfile "$work/debs/$1.deb" | tar -xO ./postinst | cmp -s - xfs4iot/qx-xfs4iot.postinst && return 0
  echo "#   its postinst is not xfs4iot/qx-xfs4iot.postinst"
  return 1
}
check "qx-xfs4iot: its only maintainer script makes its group with systemd-sysusers" \
  only_sysusers_postinst qx-xfs4iot_2.1.0.4_amd64
shlibs_depends() {  # shlibs_depends PACKAGE NAME...: dpkg-shlibdeps put each NAME (>= version) in Depends
  local have name bad=0
  have=$(dpkg-deb -f "$work/debs/$1.deb" Depends)
  shift
  for name in "$@"; do
    grep -q -F -e "$name (>= " <<<", $have" || { echo "#   no '$name (>= ...)' in Depends: $have"; bad=1; }
  done
  return $bad
}
check "qx-xfs4iot: Depends computed from the binary (libc6, libstdc++6, libssl3)" \
  shlibs_depends qx-xfs4iot_2.1.0.4_amd64 ", libc6" ", libstdc++6" ", libssl3"

# The symbols file lists every export of the library with the version that
# first has it, and the packaging fails when an export listed there is gone.
symbols_file() {
  local listed exported
  dpkg-deb --ctrl-tarfile "$work/debs/libqx-epp-api2_2.1.0.4_amd64.deb" | tar -xO ./symbols >"$work/symbols"
  listed=$(sed -n 's/^ \([A-Za-z_0-9]*\)@Base [0-9][0-9.]*$/\1/p' "$work/symbols" | sort)
  exported=$(nm -D --defined-only "$work/unpacked/libqx-epp-api2/usr/lib/$multiarch/libQX_EPP_API.so.2.1.0.4" |
    awk '$2 == "T" { print $3 }' | sort)
  [ -n "$listed" ] && [ "$listed" = "$exported" ] && return 0
  diff <(echo "$exported") <(echo "$listed") | sed 's/^/#   /'
  return 1
}
check "libqx-epp-api2: symbols file lists every export with its version" symbols_file
# dpkg lets a symbol go that appeared in the version being packaged, and every
# export is listed at 2.1.0.4, the version the library reports: what must fail
# is the next version's packaging (as the packaging step runs it) of a library
# that lost an export the file lists.
removed_export_fails() {  # a template naming an export the library lacks
  local template=$work/symbols.template
  { cat cmake/debian/symbols; echo " QX_EPP_NoSuchCall@Base 2.1.0.4"; } >"$template"
  dpkg-gensymbols -plibqx-epp-api2 -v2.1.0.5 -c1 -Icmake/debian/symbols -O"$work/symbols.out" \
      -e"$work/unpacked/libqx-epp-api2/usr/lib/$multiarch/libQX_EPP_API.so.2.1.0.4" >/dev/null 2>&1 ||
    { echo "#   the real list fails"; return 1; }
  ! dpkg-gensymbols -plibqx-epp-api2 -v2.1.0.5 -c1 -I"$template" -O"$work/symbols.out" \
      -e"$work/unpacked/libqx-epp-api2/usr/lib/$multiarch/libQX_EPP_API.so.2.1.0.4" >/dev/null 2>&1
}
check "dpkg-gensymbols fails when an export is gone" removed_export_fails

# Every packaged binary: stripped, without compiler notes or RPATH, its debug
# symbols by build-id in the -dbgsym package, and hardened as Debian's own.
# Debian 12's C start files carry no control-flow note, so no program linked
# there is marked for it (Debian's own neither): that check is left out. The
# test program's memmove and memset calls all have sizes known only at run
# time, which fortified functions cannot check: that check is left out for it.
debug_trees() {
  local ddeb
  for ddeb in "$work"/debs/*-dbgsym_*.ddeb; do dpkg-deb -x "$ddeb" "$work/unpacked/dbgsym" || return 1; done
}
check "the -dbgsym packages unpack" debug_trees
packaged_binary() {  # packaged_binary PACKAGE PATH
  local file=$work/unpacked/$1/$2 bad=0 id skip=()
  readelf -S "$file" | grep -q -E '\.(debug_info|comment)' && { echo "#   $2 not stripped"; bad=1; }
  readelf -d "$file" | grep -q -E 'RPATH|RUNPATH' && { echo "#   $2 has an RPATH"; bad=1; }
  id=$(readelf -n "$file" | sed -n 's/^ *Build ID: //p')
  [ -f "$work/unpacked/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    { echo "#   no debug symbols for $2 (build-id $id)"; bad=1; }
  [ "$(basename "$2")" = QX_EPP_API_TEST ] && skip=(--nofortify)
  hardening-check -q --nocfprotection "${skip[@]}" "$file" | sed 's/^/#   /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || bad=1
  return $bad
}
for binary in "libqx-epp-api2 usr/lib/$multiarch/libQX_EPP_API.so.2.1.0.4" "qx-epp-tools usr/bin/qx-epp-sim" \
              "qx-epp-tools usr/bin/qx-epp" "qx-epp-tools usr/bin/QX_EPP_API_TEST" "qx-xfs4iot usr/bin/qx-xfs4iot"; do
  read -r package path <<<"$binary"
  check "$path: stripped, no RPATH, debug symbols, hardened" packaged_binary $package "$path"
done
lintian_clean() {  # prints what lintian says; fails on any tag, pedantic ones included
  lintian -I --pedantic "$work"/debs/*.deb "$work"/debs/*.ddeb >"$work/lintian.out" 2>&1
  grep -v '^running with root' "$work/lintian.out" | sed 's/^/#   lintian: /'
  ! grep -q -E '^[EWIP]: ' "$work/lintian.out"
}
check "lintian -I --pedantic reports nothing" lintian_clean

# ---- The XFS4IoT service's unit ------------------------------------------------------

# No systemd runs here as PID 1, so the unit is not started by systemd: it is
# verified by systemd-analyze with the package unpacked beside the system's
# units, and its command line is run as systemd would run it, as an ordinary
# user with STATE_DIRECTORY set, against the simulator, until it serves.
phase "the XFS4IoT service's unit (systemd-analyze, its command line)"
service_tree=$work/unpacked/qx-xfs4iot
unit=usr/lib/systemd/system/qx-xfs4iot.service
unit_verifies() {  # no warning either: systemd-analyze fails on errors only
  local root=$work/unit-root out
  mkdir -p "$root/usr/lib/systemd" && cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/" &&
    cp -r "$service_tree/." "$root/" || return 1
  out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "$root/$unit" 2>&1) && [ -z "$out" ] &&
    return 0
  echo "$out" | sed 's/^/#   /'
  return 1
}
check "systemd-analyze verify: the unit, its program and its man page" unit_verifies
unit_has() {  # unit_has SETTING...: each as a whole line of the unit
  local setting bad=0
  for setting in "$@"; do
    grep -q -x -F "$setting" "$service_tree/$unit" || { echo "#   no $setting in the unit"; bad=1; }
  done
  return $bad
}
# In the group of the serial ports, its key table in its state folder.
check "the unit runs as a user of its own in dialout, with its StateDirectory" \
  unit_has DynamicUser=yes SupplementaryGroups=dialout StateDirectory=qx-xfs4iot
# Ready when it listens; killed and restarted when its worker hangs.
check "the unit is Type=notify, under a watchdog, restarted on failure" \
  unit_has Type=notify WatchdogSec=30s Restart=on-failure
# The group its sysusers.d file makes, and netlink to know whose a loopback client is.
sysusers_makes_the_group() {
  grep -q -x -F 'g qx-xfs4iot -' "$service_tree/usr/lib/sysusers.d/qx-xfs4iot.conf" && return 0
  echo "#   the sysusers.d file makes no group qx-xfs4iot"
  return 1
}
check "the package makes the group qx-xfs4iot" sysusers_makes_the_group
check "the unit lets in the group qx-xfs4iot, and the socket diagnostics" \
  unit_has "ExecStart=/usr/bin/qx-xfs4iot --port 3 --allow-group qx-xfs4iot" \
  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK"
unit_sandboxed() {  # systemd's own rating of the sandbox: 3.9 of 10 when this was written
  systemd-analyze security --offline=yes --threshold=49 --root="$work/unit-root" "$work/unit-root/$unit" \
    >"$work/unit-security.out" 2>&1 && return 0
  grep -E '^(✗|→)' "$work/unit-security.out" | sed 's/^/#   /'
  return 1
}
check "systemd-analyze security rates the unit's exposure below 5 of 10" unit_sandboxed

# The ExecStart line, with the unpacked package's program and library. Run
# by root, it runs as uid 65534 in the dialout group, as the unit has it, from
# a folder that user can reach, on a pty given to that group.
unit_serves() {
  local folder command listening uri status=0 as_user=()
  folder=$(mktemp -d /tmp/qx-unit.XXXXXX) && chmod 755 "$folder" || return 1
  cp "$service_tree/usr/bin/qx-xfs4iot" "$folder/" && cp -r "$work/unpacked/libqx-epp-api2/usr/lib/$multiarch" "$folder/lib" ||
    return 1
  # Made more open than the unit's StateDirectoryMode: the service closes it to its owner.
  mkdir -m 755 "$folder/state" || return 1
  read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$service_tree/$unit")"
  [ "${command[0]}" = /usr/bin/qx-xfs4iot ] || { echo "#   ExecStart runs ${command[0]}"; return 1; }
  command[0]=$folder/qx-xfs4iot
  start_simulator "$prefix/bin/qx-epp-sim" "$folder" || return 1
  if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$folder/state" && chgrp dialout "$pty" && chmod g+rw "$pty" || return 1
    as_user=(setpriv --reuid=65534 --regid=65534 --groups="$(getent group dialout | cut -d: -f3)")
  fi
  "${as_user[@]}" env -u HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR LD_LIBRARY_PATH="$folder/lib" \
    STATE_DIRECTORY="$folder/state" QX_EPP_COM3="$pty" "${command[@]}" >"$folder/out" 2>"$folder/err" &
  local service=$!
  for _ in $(seq 100); do
    listening=$(sed -n 's/^listening on //p' "$folder/out")
    [ -n "$listening" ] || ! kill -0 $service 2>/dev/null && break
    sleep 0.1
  done
  uri=$listening
  if [ -z "$uri" ]; then
    echo "#   it printed no 'listening on' line"
    status=1
  else
    $python - "$uri" <<'PYTHON' || status=1
import asyncio, json, sys
import websockets


async def ask(uri, name, until=lambda completion: True):
    """A command's completion, asked again (ids 1, 2, ...) until `until` accepts it."""
    async with websockets.connect(uri, open_timeout=10) as ws:
        for request_id in range(1, 200):
            await ws.send(json.dumps({"header": {"name": name, "requestId": request_id, "type": "command",
                                                 "version": "2.0"}, "payload": {}}))
            message = {}
            while message.get("header", {}).get("type") != "completion":
                message = json.loads(await asyncio.wait_for(ws.recv(), 10))
            if until(message):
                return message
            await asyncio.sleep(0.05)  # polling the service's state
    raise AssertionError(f"{name}: no awaited answer")


publisher = sys.argv[1]
found = asyncio.run(ask(publisher, "ServicePublisher.GetServices"))
assert found["header"]["completionCode"] == "success", found
services = [s["serviceURI"] for s in found["payload"]["services"]]
assert services and all(s.startswith(publisher + "/") for s in services), services
# The pad's service says "starting" until it has tried its port.
status = asyncio.run(ask(publisher + "/qxepp", "Common.Status",
                         lambda m: m["payload"]["common"]["device"] != "starting"))
assert status["payload"]["common"]["device"] == "online", "the service does not reach the pad on its port"
PYTHON
  fi
  [ "$(stat -c %a "$folder/state")" = 700 ] || { echo "#   the service did not take \$STATE_DIRECTORY"; status=1; }
  kill -TERM $service 2>/dev/null
  wait $service || { echo "#   it did not end with status 0 on SIGTERM"; status=1; }
  stop_simulator
  [ $status -eq 0 ] || sed 's/^/#   service: /' "$folder/err"
  rm -rf "$folder"
  return $status
}
check "the unit's command line, from the package, as an ordinary user in dialout, serves and reaches the pad" unit_serves

# ---- The repository inside a parent project -----------------------------------------

phase "parent projects (add_subdirectory, FetchContent)"
# The working tree as a source archive, as a release or a git tag would give it:
# the files git tracks (and new ones it does not ignore), or, in sources that
# came as a tarball, the tree without its build folders.
source_archive() {
  local listed=$work/sources.list
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard >"$listed" ||
      { echo "#   git ls-files failed"; return 1; }
    tar -C "$root" --null -T "$listed" -czf "$work/qx_epp.tar.gz" && return 0
  else
    tar -C "$root" --exclude=./build --exclude=./.git -czf "$work/qx_epp.tar.gz" . && return 0
  fi
  echo "#   tar could not pack the sources"
  return 1
}
check "the sources pack into an archive" source_archive
flags_stay_ours() {  # flags_stay_ours compile_commands.json
  $python - "$1" <<'PYTHON'
import json, sys
commands = json.load(open(sys.argv[1]))
ours = [c["command"] for c in commands if "/library/" in c["file"]]
theirs = [c["command"] for c in commands if c["file"].endswith("app.c")]
problems = []
if not ours or not all("-Wall" in c for c in ours):
    problems.append("the library was not built with our warning flags")
if not theirs or any("-Wall" in c for c in theirs):
    problems.append("our warning flags reached the parent's own target")
if any("-Werror" in c for c in ours + theirs):
    problems.append("warnings are errors in the parent's build")
for problem in problems:
    print("#   " + problem)
sys.exit(1 if problems else 0)
PYTHON
}
parent_project() {  # parent_project NAME "how the parent takes the repository"
  local dir=$work/parent-$1
  mkdir -p "$dir"
  cat >"$dir/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES C CXX)
$2
add_executable(app app.c)
target_link_libraries(app PRIVATE QX_EPP::API)
EOF
  cat >"$dir/app.c" <<'EOF'
#include <stdio.h>
#include "QX_EPP_API.h"
int main(void) {
  char out[17] = {0};
  QX_EPP_Des("0000000000000000", "1122334455667788AABBCCDDEEFF0011", out);
  printf("%s\n%s\n", out, QX_EPP_ResultText(-2));
  return 0;
}
EOF
  # No build type: the parent's own choice, and the quickest compile.
  { cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
    cmake --build "$dir/build" -j "$jobs" && "$dir/build/app" >"$dir/out"; } >"$dir/log" 2>&1 ||
    { tail -20 "$dir/log" | sed 's/^/#   /'; return 1; }
  shows "$dir/out" '^F5EF4D381733FDF3$' || return 1
  # Only the library was configured: no tests, benchmarks, simulator or window program.
  if ninja -C "$dir/build" -t targets all | grep -E 'qx-epp-sim|QX_EPP_API_TEST|qx_unit_tests|qx_test_support|_bench'; then
    echo "#   the parent got more than the library"
    return 1
  fi
  flags_stay_ours "$dir/build/compile_commands.json"
}
check "add_subdirectory(): only the library is built; the parent links QX_EPP::API" \
  parent_project subdirectory "add_subdirectory($root qx_epp)"
check "FetchContent: only the library is built; the parent links QX_EPP::API" parent_project fetchcontent \
  "include(FetchContent)
FetchContent_Declare(qx_epp URL file://$work/qx_epp.tar.gz)
FetchContent_MakeAvailable(qx_epp)"

finish

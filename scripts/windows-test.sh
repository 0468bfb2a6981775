#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Windows DLLs with mingw-w64, checks the 32-bit DLL's export table
# and calling convention from the file, and runs the 64-bit DLL end to end
# under Wine against the pad simulator. Ends with "N passed, M failed" and
# exits non-zero when anything failed.
#
# The kernel here runs no 32-bit code, so the i686 DLL is only checked
# statically. Do not install wine32: the wine wrapper then picks the 32-bit
# loader and every run fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)
jobs=${JOBS:-$(nproc)}

source scripts/check-helpers.sh
finish() {
  echo "# took $(($(date +%s) - started)) s"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

scripts/install-packages.sh windows || { echo "FAIL - installing mingw-w64 and Wine"; exit 1; }

# ---- Builds ---------------------------------------------------------------------

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}
check "the 64-bit DLL and the scenario build" build win64
check "the 32-bit DLL builds" build win32

dll32=build/win32/bin/QX_EPP_API.dll
dll64=build/win64/bin/QX_EPP_API.dll
def32=build/win32/library/generated/QX_EPP_API.def
[ -f "$dll32" ] && [ -f "$dll64" ] && [ -f "$def32" ] || finish

# ---- The 32-bit DLL, from the file ------------------------------------------------

# "name@bytes" for every call the header declares.
declared=$(sed -n 's/^  \([A-Za-z0-9_]*@[0-9]*\)$/\1/p' "$def32")
exported=$(i686-w64-mingw32-objdump -p "$dll32" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)

plain_names_exported() {
  local expected
  expected=$(sed 's/@[0-9]*$//' <<<"$declared" | sort)
  [ "$exported" = "$expected" ] && return 0
  diff <(echo "$expected") <(echo "$exported") | sed 's/^/#   /'
  return 1
}
check "32-bit: every declared call exported by its plain name, and nothing else" plain_names_exported

# A __stdcall function removes its arguments: each of its returns is "ret $N"
# with N the bytes of its arguments (a plain "ret" for none). A function that
# only jumps on to another __stdcall function with as many argument bytes
# returns through that one.
disassembly=$(mktemp)
i686-w64-mingw32-objdump -d --no-show-raw-insn "$dll32" >"$disassembly"
stdcall_returns() {
  local bad=0 entry name bytes want shown body rets
  for entry in $declared; do
    name=${entry%@*}
    bytes=${entry#*@}
    shown="ret \$0x$(printf '%x' "$bytes")"
    if [ "$bytes" -eq 0 ]; then shown=ret want='ret *$'; else want="ret +\\\$0x$(printf '%x' "$bytes")\$"; fi
    body=$(awk -v f="<_${entry}>:" '$2 == f { on = 1; next } on && /^$/ { exit } on' "$disassembly")
    rets=$(grep -P '\tret' <<<"$body")
    if [ -z "$body" ]; then
      echo "#   $name: no function _$entry in the disassembly"
      bad=1
    elif [ -z "$rets" ] && grep -q -P "\tjmp +[0-9a-f]+ <_[A-Za-z0-9_]+@$bytes>" <<<"$body"; then
      continue
    elif [ -z "$rets" ] || grep -qv -E "$want" <<<"$rets"; then
      echo "#   $name: returns other than '$shown':"
      sed 's/^/#     /' <<<"${rets:-(none)}"
      bad=1
    fi
  done
  return $bad
}
check "32-bit: every call returns with the stdcall clean-up of its arguments" stdcall_returns
rm -f "$disassembly"

runtime_free() {  # the DLL needs nothing beside it but Windows' own DLLs
  local needs
  needs=$("${2}-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p')
  if grep -qi -E '^lib|pthread|stdc\+\+|gcc' <<<"$needs"; then
    echo "#   $1 needs: $(tr '\n' ' ' <<<"$needs")"
    return 1
  fi
}
check "32-bit: no compiler runtime DLL needed" runtime_free "$dll32" i686-w64-mingw32
check "64-bit: no compiler runtime DLL needed" runtime_free "$dll64" x86_64-w64-mingw32

# The PE hardening a Windows build should carry: address space layout
# randomisation (with 64-bit entropy on x64) and no executable data.
pe_hardened() {  # pe_hardened dll triple flag...
  local dll=$1 triple=$2 characteristics flag missing=""
  shift 2
  characteristics=$("${triple}-objdump" -p "$dll" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
  for flag in "$@"; do
    grep -q -w "$flag" <<<"$characteristics" || missing+=" $flag"
  done
  [ -z "$missing" ] && return 0
  echo "#   $dll lacks:$missing"
  return 1
}
check "32-bit: DYNAMIC_BASE and NX_COMPAT" pe_hardened "$dll32" i686-w64-mingw32 DYNAMIC_BASE NX_COMPAT
check "64-bit: DYNAMIC_BASE, NX_COMPAT and HIGH_ENTROPY_VA" \
  pe_hardened "$dll64" x86_64-w64-mingw32 DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA

version_resource() { strings -el "$1" | grep -qx '2\.1\.0\.4'; }
check "32-bit: version resource 2.1.0.4" version_resource "$dll32"

# A C caller compiled against the header (in C89, as old compilers take it)
# and linked against the import library binds the plain names.
c_caller() {  # c_caller build-dir triple
  local work status
  work=$(mktemp -d)
  cat >"$work/caller.c" <<'EOF'
#include "QX_EPP_API.h"
int main(void) {
  char v[15], s[17], r[5];
  if (QX_EPP_OpenCom(3, 9600) != 0) return 1;
  QX_EPP_PinReadVersion(v, s, r);
  return QX_EPP_CloseCom();
}
EOF
  "$2-gcc" -std=c89 -pedantic -Wall -Wextra -Werror -Ilibrary/include "$work/caller.c" \
    "$1/library/libQX_EPP_API.dll.a" -o "$work/caller.exe" &&
    "$2-objdump" -p "$work/caller.exe" |
    sed -n '/DLL Name: QX_EPP_API.dll/,/^$/p' | grep -q -E '\sQX_EPP_PinReadVersion$'
  status=$?
  rm -rf "$work"
  return $status
}
check "32-bit: a C caller links through the import library to the plain names" \
  c_caller build/win32 i686-w64-mingw32
check "64-bit: a C caller links through the import library" c_caller build/win64 x86_64-w64-mingw32

# ---- The 64-bit DLL under Wine against the simulator --------------------------------

echo "# Wine scenario"
sim_preset=${QX_SUITE_PRESET:-default}
check "the simulator builds" bash -c \
  'cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$0" --target qx-epp-sim' "$jobs" "$sim_preset"
sim=build/$sim_preset/bin/qx-epp-sim
[ -x "$sim" ] || finish

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

boot_started=$(date +%s)
check "a fresh Wine prefix" timeout 300 bash -c 'wineboot --init >/dev/null 2>&1 && wineserver -w'
echo "# wineboot took $(($(date +%s) - boot_started)) s"

# The simulator on a pty, its panel fed through a pipe.
start_simulator "$sim" "$work"
check "the simulator serves a pty" test -n "$pty"
[ -n "$pty" ] || finish

# COM5 is the pty; COM12 the same pty, to open it by its "\\.\COM12" name.
ln -s "$pty" "$WINEPREFIX/dosdevices/com5"
ln -s "$pty" "$WINEPREFIX/dosdevices/com12"

scenario_out=$work/scenario.out
scenario_started=$(date +%s)
# A call that never returns must not hold the run up for ever.
(cd build/win64/bin && timeout 300 wine wine_scenario.exe --port 5 --second-port 12 2>"$work/wine.err") |
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "@sim "*) echo "${line#@sim }" >&3 ;;  # a control command for the simulator
      *" passed, "*" failed") echo "$line" >"$scenario_out" ;;
      *) echo "$line" ;;
    esac
  done
timeout 120 wineserver -w  # before the pty goes away, or the wineserver floods stderr
echo "# the scenario took $(($(date +%s) - scenario_started)) s"
stop_simulator

summary=$(grep -s -E '^[0-9]+ passed, [0-9]+ failed$' "$scenario_out")
if [ -n "$summary" ]; then
  passed=$((passed + ${summary%% passed*}))
  rest=${summary#* passed, }
  failed=$((failed + ${rest%% failed}))
else
  check "the scenario ran to its end" false
  sed 's/^/#   wine: /' "$work/wine.err" | tail -20
fi
finish

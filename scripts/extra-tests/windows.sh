#!/usr/bin/env bash
# The Windows DLLs: mingw-w64 builds, static checks of the 32-bit DLL and the
# 64-bit DLL end to end under Wine against the simulator.
exec bash "$(dirname "$0")/../windows-test.sh"

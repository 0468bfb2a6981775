#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows DLLs: mingw-w64 builds, static checks of the 32-bit DLL and the
# 64-bit DLL end to end under Wine against the simulator.
exec bash "$(dirname "$0")/../windows-test.sh"

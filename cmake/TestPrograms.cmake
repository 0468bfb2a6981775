# SPDX-License-Identifier: Apache-2.0
# How the programs that are never installed are compiled: the GoogleTest
# programs, the benchmarks and the test support library they share.

# In a Release tree the code these programs exercise (the library's objects,
# the simulator's core, the service) is compiled as it ships: optimised,
# hardened, with debug information for the -dbgsym packages. The test code
# around it needs neither: at -O1 without -g the test programs compile in
# about half the time and still run the shipped code at full speed. The
# benchmarks keep -O3, because their own loops are part of what they time.
function(qx_compile_unshipped target optimisation)
  # Later options win, so these replace the build type's -O3 and Debian's -g.
  target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:${optimisation};-g0>")
endfunction()

# A test file spends about half of its compile reading GoogleTest's and the
# standard library's headers, the same for every file. Each test program
# compiles them once, as a precompiled header, for all its files (turned off
# with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON). Only the system's headers are in
# it, so no file of ours changes meaning.
set(QX_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <string> <vector> <functional> <filesystem> <fstream> <chrono> <thread>)

# Every GoogleTest program defined in DIRECTORY: compiled as unshipped code,
# and with clang through the precompiled header. Not with g++: through it, the
# standard library's code inlined at -O1 and above is no longer treated as a
# system header, and g++ 12's false -Warray-bounds and -Wstringop-overflow
# inside std::string become errors.
function(qx_build_test_programs directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::")
      qx_compile_unshipped(${target} -O1)
      if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_precompile_headers(${target} PRIVATE ${QX_TEST_PRECOMPILED_HEADERS})
        # Without its build time in the header, ccache can reuse what was compiled through it.
        target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
      endif()
    endif()
  endforeach()
endfunction()

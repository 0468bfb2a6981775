# SPDX-License-Identifier: Apache-2.0
# A test file spends about half of its compile reading GoogleTest's and the
# standard library's headers, the same for every file. Each test program
# compiles them once, as a precompiled header, for all its files (turned off
# with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON). Only the system's headers are in
# it, so no file of ours changes meaning.
set(QX_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <string> <vector> <functional> <filesystem> <fstream> <chrono> <thread>)

# Gives every GoogleTest program defined in DIRECTORY the precompiled header.
# Not with g++: through its precompiled header, the standard library's code
# inlined at -O3 is no longer treated as a system header, and g++ 12's false
# -Warray-bounds and -Wstringop-overflow inside std::string become errors.
function(qx_precompile_test_headers directory)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::")
      target_precompile_headers(${target} PRIVATE ${QX_TEST_PRECOMPILED_HEADERS})
    endif()
  endforeach()
endfunction()

# SPDX-License-Identifier: Apache-2.0
# Our warning flags live on an interface target that every target of this
# project links privately, so a parent project's targets never get them.
# Warnings become errors only where CMAKE_COMPILE_WARNING_AS_ERROR is on: our
# presets and CI, never a consumer's own build.
add_library(qx_warnings INTERFACE)
target_compile_options(qx_warnings INTERFACE -Wall -Wextra)
# g++ 12 at -O3 warns of overlapping copies inside std::string's own
# operator+ ("x" + text) where there are none (a known false -Wrestrict of
# that release); the Release tree, which now builds the tests too, is -O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qx_warnings INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()

# Links qx_warnings into every compiled target defined in DIRECTORY and the
# folders below it, so that a new target needs no line of its own.
function(qx_apply_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:qx_warnings>)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    qx_apply_warnings(${subdirectory})
  endforeach()
endfunction()

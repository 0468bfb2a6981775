# SPDX-License-Identifier: Apache-2.0
# Release builds, which are what gets installed and packaged, carry the
# hardening flags Debian builds its own packages with: fortified functions,
# the stack protector, format checks and full RELRO. They come from
# dpkg-buildflags where it is present, so they follow the distribution; the
# control-flow and stack-clash protection that Debian 12's dpkg does not yet
# hand out are added when the compiler knows them. Sanitizer and fuzzing builds stay as they are
# (fortified functions and ASan get in each other's way).
option(QX_HARDENING "Build Release with the distribution's hardening flags" ON)

if(NOT QX_HARDENING OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR QX_SANITIZE OR QX_FUZZ)
  return()
endif()

if(WIN32)
  # The PE equivalents: address space layout randomisation, no executable
  # data, and 64-bit ASLR on x64.
  set(qx_pe_flags "-Wl,--dynamicbase -Wl,--nxcompat")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(APPEND qx_pe_flags " -Wl,--high-entropy-va")
  endif()
  foreach(kind SHARED EXE MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${qx_pe_flags}")
  endforeach()
  return()
endif()

find_program(QX_DPKG_BUILDFLAGS dpkg-buildflags)
function(qx_distribution_flags variable out)
  if(QX_DPKG_BUILDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${QX_DPKG_BUILDFLAGS} --get ${variable}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  else()
    # Elsewhere the same set, as Debian 12 gives it.
    set(fallback_CPPFLAGS "-D_FORTIFY_SOURCE=2")
    set(fallback_CXXFLAGS "-fstack-protector-strong -Wformat -Werror=format-security")
    set(fallback_CFLAGS "${fallback_CXXFLAGS}")
    set(fallback_LDFLAGS "-Wl,-z,relro -Wl,-z,now")
    set(flags "${fallback_${variable}}")
  endif()
  # The build type chooses optimisation; Debian's -O2 would come before it anyway.
  string(REGEX REPLACE "(^| )-O[0-9s]( |$)" " " flags "${flags}")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

qx_distribution_flags(CPPFLAGS qx_cppflags)
qx_distribution_flags(CFLAGS qx_cflags)
qx_distribution_flags(CXXFLAGS qx_cxxflags)
qx_distribution_flags(LDFLAGS qx_ldflags)

include(CheckCXXCompilerFlag)
foreach(flag -fcf-protection -fstack-clash-protection)
  string(MAKE_C_IDENTIFIER "QX_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known} AND NOT qx_cxxflags MATCHES "${flag}")
    string(APPEND qx_cflags " ${flag}")
    string(APPEND qx_cxxflags " ${flag}")
  endif()
endforeach()

string(APPEND CMAKE_C_FLAGS " ${qx_cppflags} ${qx_cflags}")
string(APPEND CMAKE_CXX_FLAGS " ${qx_cppflags} ${qx_cxxflags}")
foreach(kind SHARED EXE MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${qx_ldflags}")
endforeach()
message(STATUS "Hardening flags: ${qx_cppflags} ${qx_cxxflags} ${qx_ldflags}")

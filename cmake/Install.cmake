# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where (GNUInstallDirs), in the four components
# the Debian packages are made of (cmake/Packages.cmake):
#   runtime      the versioned shared library                  libqx-epp-api2
#   development  header, .so link, pkg-config module, CMake
#                package, examples, the library's docs          libqx-epp-api-dev
#   tools        simulator, test program, qx-epp, man pages     qx-epp-tools
#   python       the Python module                              python3-qx-epp
# Every path written into an installed file is relative to the file itself, so
# an installed tree works wherever it lands: `cmake --install build --prefix P`
# as well as the packages' /usr.
include(CMakePackageConfigHelpers)

set(QX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QX_EPP_API)
set(QX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Where Debian's python3 looks for modules of every version.
set(QX_PYTHON_DIR lib/python3/dist-packages)
# Each package keeps its docs in share/doc/<package>, as Debian has it.
set(QX_DEV_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libqx-epp-api-dev)
set(QX_TOOLS_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qx-epp-tools)
set(QX_SONAME_FILE libQX_EPP_API.so.${PROJECT_VERSION_MAJOR})

foreach(dir CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix, so that the installed tree can move")
  endif()
endforeach()

# ---- runtime and development: the library --------------------------------------
install(TARGETS QX_EPP_API EXPORT QX_EPP_APITargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/library/include/QX_EPP_API.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# find_package(QX_EPP_API 2.1 CONFIG REQUIRED) gives the target QX_EPP::API.
install(EXPORT QX_EPP_APITargets NAMESPACE QX_EPP::
  DESTINATION ${QX_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QX_EPP_APIConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QX_EPP_APIConfig.cmake INSTALL_DESTINATION ${QX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QX_EPP_APIConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QX_EPP_APIConfig.cmake ${PROJECT_BINARY_DIR}/QX_EPP_APIConfigVersion.cmake
  DESTINATION ${QX_CMAKE_PACKAGE_DIR} COMPONENT development)

# The pkg-config module finds the prefix from its own folder (${pcfiledir}).
file(RELATIVE_PATH QX_PC_PREFIX_FROM_PCDIR /prefix/${QX_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" QX_PC_PREFIX_FROM_PCDIR "${QX_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qx_epp_api.pc.in ${PROJECT_BINARY_DIR}/qx_epp_api.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qx_epp_api.pc DESTINATION ${QX_PKGCONFIG_DIR} COMPONENT development)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/c ${PROJECT_SOURCE_DIR}/examples/cpp
  DESTINATION ${QX_DEV_DOC_DIR}/examples COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/design.md
              ${PROJECT_SOURCE_DIR}/docs/pad-contract.md ${PROJECT_SOURCE_DIR}/docs/reliability.md
              ${PROJECT_SOURCE_DIR}/docs/windows.md
  DESTINATION ${QX_DEV_DOC_DIR} COMPONENT development)

# ---- python: the ctypes module ----------------------------------------------------
# The module as bindings/python puts it together in the build tree, but for
# _installed.py: installed, it looks for the library through the system loader
# first, then at the place this install puts it, relative to the module's own folder.
file(RELATIVE_PATH QX_PYTHON_TO_LIBRARY /prefix/${QX_PYTHON_DIR}/qx_epp /prefix/${CMAKE_INSTALL_LIBDIR}/${QX_SONAME_FILE})
file(RELATIVE_PATH QX_PYTHON_TO_HEADER /prefix/${QX_PYTHON_DIR}/qx_epp /prefix/${CMAKE_INSTALL_INCLUDEDIR}/QX_EPP_API.h)
configure_file(${PROJECT_SOURCE_DIR}/bindings/python/qx_epp/_installed.py.in
  ${PROJECT_BINARY_DIR}/python-install/_installed.py @ONLY)
install(FILES ${QX_PYTHON_BUILD_DIR}/qx_epp/__init__.py ${QX_PYTHON_BUILD_DIR}/qx_epp/_header.py
              ${PROJECT_BINARY_DIR}/python-install/_installed.py
  DESTINATION ${QX_PYTHON_DIR}/qx_epp COMPONENT python)
install(FILES ${PROJECT_SOURCE_DIR}/examples/python/qx_epp_example.py
  DESTINATION ${QX_DEV_DOC_DIR}/examples/python COMPONENT development)

# ---- tools: the simulator, the test program, qx-epp, their man pages --------------
if(TARGET qx-epp-sim)
  install(TARGETS qx-epp-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/qx-epp-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/simulator.md DESTINATION ${QX_TOOLS_DOC_DIR} COMPONENT tools)
endif()
if(TARGET QX_EPP_API_TEST)
  install(TARGETS QX_EPP_API_TEST RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/QX_EPP_API_TEST.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/test-program.md DESTINATION ${QX_TOOLS_DOC_DIR} COMPONENT tools)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/screenshots DESTINATION ${QX_TOOLS_DOC_DIR} COMPONENT tools)
endif()
if(TARGET qx-epp)
  install(TARGETS qx-epp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/qx-epp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# SPDX-License-Identifier: Apache-2.0
# The Debian packages, one per install component (cmake/Install.cmake, and
# xfs4iot/CMakeLists.txt for the service):
#   cmake --preset release && cmake --build --preset release
#   cpack --config build/release/CPackConfig.cmake -B build/release
# The release preset installs to /usr, where GNUInstallDirs picks the
# multiarch library folder (lib/x86_64-linux-gnu) that Debian expects.
set(QX_RUNTIME_PACKAGE libqx-epp-api${PROJECT_VERSION_MAJOR})
set(QX_DEPENDS_ON_RUNTIME "${QX_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qx-epp)
set(CPACK_PACKAGE_VENDOR "QX_EPP developers")
set(CPACK_PACKAGE_CONTACT "QX_EPP developers <qx-epp@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Binaries are stripped by the DEB generator itself, which keeps their debug
# symbols in a -dbgsym package (found by build-id under /usr/lib/debug).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE qx-epp)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on the system's libraries come from dpkg-shlibdeps. A program
# that links our library finds it in the build tree; the shlibs file of the
# runtime package tells other packages which version to depend on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QX_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "host library for the QX_EPP encrypting PIN pad
QX_EPP_API drives an encrypting PIN pad on a serial line: key loading, PIN
entry and encrypted PIN blocks, data encryption and MACs, IC card APDUs,
keypad control and a software DES, through a C interface.")
# ldconfig runs through the trigger alone, as Debian's own library packages
# do (the maintainer scripts CPack writes for it are taken out again once the
# packages are made). The symbols file is made from the built library and the
# list kept in the repository when the packages are made.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${PROJECT_BINARY_DIR}/debian/runtime/triggers COPYONLY)
set(CPACK_QX_SYMBOLS_FILE ${PROJECT_BINARY_DIR}/debian/runtime/symbols)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers ${CPACK_QX_SYMBOLS_FILE})

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqx-epp-api-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${QX_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for the QX_EPP PIN pad library
The header, the pkg-config module qx_epp_api and the CMake package
QX_EPP_API (target QX_EPP::API) for building programs against QX_EPP_API,
with examples in C and C++.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qx-epp-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${QX_DEPENDS_ON_RUNTIME}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "simulator, test program and command-line tool for the QX_EPP PIN pad
qx-epp-sim plays the pad on a pseudo-terminal or a serial line, so that
programs built on QX_EPP_API run with no hardware. QX_EPP_API_TEST is a
window program that exercises every call of the library. qx-epp drives
the pad from a shell and decodes the library's wire trace.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qx-epp)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${QX_DEPENDS_ON_RUNTIME}")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for the QX_EPP PIN pad library
The module qx_epp gives Python programs every call of QX_EPP_API through
ctypes, with result codes raised as exceptions and the port as a context
manager.")

set(CPACK_DEBIAN_XFS4IOT_PACKAGE_NAME qx-xfs4iot)
set(CPACK_DEBIAN_XFS4IOT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_XFS4IOT_PACKAGE_DEPENDS "${QX_DEPENDS_ON_RUNTIME}")
# --sim starts the simulator found beside the program.
set(CPACK_DEBIAN_XFS4IOT_PACKAGE_SUGGESTS qx-epp-tools)
set(CPACK_DEBIAN_XFS4IOT_DESCRIPTION "XFS4IoT service for the QX_EPP PIN pad
qx-xfs4iot serves the pad to XFS4IoT applications over WebSocket (ws on
loopback, wss elsewhere): key import by name, PIN entry and PIN blocks, data
encryption, MACs and the IC card slots. A systemd unit runs it on loopback
with its key table in /var/lib/qx-xfs4iot.")
# Its postinst makes the group the unit lets in (the sysusers.d file).
configure_file(${PROJECT_SOURCE_DIR}/xfs4iot/qx-xfs4iot.postinst ${PROJECT_BINARY_DIR}/debian/xfs4iot/postinst COPYONLY)
set(CPACK_DEBIAN_XFS4IOT_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/xfs4iot/postinst)

# Each package gets its copyright file and changelog, and man pages are
# compressed, as Debian requires; a plain `cmake --install` stays without them.
set(CPACK_QX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_QX_VERSION ${PROJECT_VERSION})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/PackageFiles.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/FinishPackages.cmake)

include(CPack)

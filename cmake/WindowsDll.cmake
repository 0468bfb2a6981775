# SPDX-License-Identifier: Apache-2.0
# The Windows side of the QX_EPP_API target (included from library/):
# version resource, export table, Windows libraries, import library.

enable_language(RC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/platform/version_win32.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/version_win32.rc @ONLY)

# The export table comes from the public header at build time, so calls that
# are declared there later are exported without anyone editing a list.
set(QX_EPP_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/generated/QX_EPP_API.def)
set(QX_EPP_EXPORT_LIST ${CMAKE_CURRENT_BINARY_DIR}/generated/qx_export_list.inc)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QX_EPP_DECORATE ON)
else()
  set(QX_EPP_DECORATE OFF)
endif()
add_custom_command(
  OUTPUT ${QX_EPP_DEF_FILE} ${QX_EPP_EXPORT_LIST}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${CMAKE_CURRENT_SOURCE_DIR}/include/QX_EPP_API.h
          -DDEF_FILE=${QX_EPP_DEF_FILE} -DLIST_FILE=${QX_EPP_EXPORT_LIST} -DDECORATE=${QX_EPP_DECORATE}
          -P ${PROJECT_SOURCE_DIR}/cmake/GenerateExports.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/QX_EPP_API.h ${PROJECT_SOURCE_DIR}/cmake/GenerateExports.cmake
  COMMENT "Export table from QX_EPP_API.h"
  VERBATIM)
add_custom_target(qx_epp_export_list DEPENDS ${QX_EPP_DEF_FILE} ${QX_EPP_EXPORT_LIST})

target_sources(QX_EPP_API PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/version_win32.rc ${QX_EPP_DEF_FILE})
target_link_libraries(QX_EPP_API PRIVATE version)
target_link_libraries(qx_epp_objects PUBLIC version)
add_dependencies(QX_EPP_API qx_epp_export_list)

if(QX_EPP_DECORATE)
  # 32-bit: the calls are __stdcall. The .def names them decorated (name@N),
  # --kill-at exports them plain, as Windows callers look them up.
  target_link_options(QX_EPP_API PRIVATE -Wl,--kill-at)
  # The linker's own import library would name the plain exports with the
  # decorated symbols callers link against wrongly; dlltool -k maps each
  # decorated symbol to its plain export.
  add_custom_command(TARGET QX_EPP_API POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d ${QX_EPP_DEF_FILE} -D QX_EPP_API.dll -l $<TARGET_LINKER_FILE:QX_EPP_API>
    COMMENT "Import library with plain export names"
    VERBATIM)
endif()

# SPDX-License-Identifier: Apache-2.0
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the components are installed in
# their staging folders and before the packages are made: what Debian asks of
# every package beyond the install rules. Each package gets its copyright file
# and changelog in /usr/share/doc/<package>, and man pages are compressed.
string(TIMESTAMP QX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
set(source ${CPACK_QX_SOURCE_DIR}/cmake/debian)
find_program(objcopy objcopy REQUIRED)
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(directory_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  set(doc ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})

  file(COPY_FILE ${source}/copyright ${doc}/copyright)
  configure_file(${source}/changelog.in ${doc}/changelog @ONLY)
  file(GLOB_RECURSE man_pages ${root}/share/man/man*/*)
  list(FILTER man_pages EXCLUDE REGEX "\\.gz$")
  foreach(file IN ITEMS ${doc}/changelog LISTS man_pages)
    execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()

  # Binaries as Debian ships them: no compiler notes, no RPATH (the loader
  # finds the library in the system's folder). Stripping and the debug
  # symbols are the DEB generator's.
  file(GLOB_RECURSE binaries LIST_DIRECTORIES false ${root}/bin/* ${root}/lib/*)
  foreach(binary IN LISTS binaries)
    if(IS_SYMLINK ${binary})
      continue()
    endif()
    file(READ ${binary} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${objcopy} --remove-section=.comment ${binary} COMMAND_ERROR_IS_FATAL ANY)
      file(RPATH_REMOVE FILE ${binary})
    endif()
  endforeach()

  if(component STREQUAL "runtime")
    # The library's symbols file, from the list kept in the repository: an
    # export that is gone fails the packaging; a new one is listed with the
    # version that first has it.
    file(GLOB library ${root}/lib/*/libQX_EPP_API.so.*.*)
    execute_process(COMMAND dpkg-gensymbols -p${package} -v${CPACK_QX_VERSION} -e${library} -c1
                            -I${source}/symbols -O${CPACK_QX_SYMBOLS_FILE}
                    WORKING_DIRECTORY ${CPACK_TEMPORARY_INSTALL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
  endif()

  # Whatever the umask of the build: data files 0644, folders 0755.
  file(GLOB_RECURSE docs ${root}/share/*)
  file(CHMOD ${docs} PERMISSIONS ${file_mode})
  file(GLOB_RECURSE folders LIST_DIRECTORIES true ${root}/*)
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${folder})
      file(CHMOD ${folder} PERMISSIONS ${directory_mode})
    endif()
  endforeach()
endforeach()

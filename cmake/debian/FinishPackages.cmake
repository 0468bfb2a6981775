# SPDX-License-Identifier: Apache-2.0
# Run by CPack (CPACK_POST_BUILD_SCRIPTS) once the packages are made, for what
# CPack's DEB generator does otherwise than Debian:
# - it gives a package with a shared library postinst and postrm scripts that
#   only call ldconfig; Debian runs ldconfig through the trigger the package
#   declares, so the scripts come out (scripts of our own, which do not call
#   ldconfig, stay);
# - its -dbgsym packages list absolute paths in md5sums, keep the debug files
#   executable and have no documentation folder; Debian points that folder at
#   the package the symbols belong to.
# A package that needs mending is unpacked, mended and built again.
find_program(dpkg_deb dpkg-deb REQUIRED)

# True when the maintainer script `file` does nothing but run ldconfig.
function(only_calls_ldconfig file out)
  file(STRINGS ${file} lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(#.*|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|[ \t]*)$")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(drop_ldconfig_scripts tree)
  foreach(script postinst postrm)
    if(NOT EXISTS ${tree}/DEBIAN/${script})
      continue()
    endif()
    file(STRINGS ${tree}/DEBIAN/${script} calls REGEX "ldconfig")
    if(NOT calls)
      continue()
    endif()
    only_calls_ldconfig(${tree}/DEBIAN/${script} plain)
    if(NOT plain)
      message(FATAL_ERROR "${tree}: ${script} does more than run ldconfig")
    endif()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
endfunction()

function(mend_debug_symbols tree)
  file(STRINGS ${tree}/DEBIAN/control depends REGEX "^Depends: ")
  string(REGEX REPLACE "^Depends: ([^ ]+) .*" "\\1" owner "${depends}")
  file(STRINGS ${tree}/DEBIAN/control name REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" name "${name}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${name} SYMBOLIC)

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${tree}/${file})
      file(CHMOD ${tree}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 ${tree}/${file} sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(package MATCHES "\\.ddeb$")
    mend_debug_symbols(${tree})
  else()
    drop_ldconfig_scripts(${tree})
  endif()
  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zxz --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()

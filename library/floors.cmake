# SPDX-License-Identifier: Apache-2.0
# The library's floors, lowest first. A file may include headers of its own
# room and of rooms on lower floors; never of a room on its own floor or
# above, so that no arrow runs back up. A new room gets its floor here.
#   cmake -DLIBRARY_DIR=<folder> -P floors.cmake      (ctest runs it)
cmake_minimum_required(VERSION 3.25)
set(QX_FLOORS
  "include"        # the public header, words every program of ours shares
  "base wire"      # secret text and spans, hex, result codes, the last-error text, reasons;
                   # the tables both ends of the line share, standing on the public header alone
  "platform des"   # what the host provides; the software DES engine
  "calls"          # call log, wire trace and its hook, a call's lock and scope, ReportError
  "link"           # the line: the port, one exchange, reply frames, deadlines
  "commands"       # exported calls that map onto pad commands
  "crypto"         # key loading, data cipher, MACs, the software DES exports
  "second_api")    # the NBQX_ family
# Included without a folder: the public header and the generated version.
set(QX_GROUND_HEADERS "QX_EPP_API.h" "qx_version.h")

if(NOT LIBRARY_DIR)
  message(FATAL_ERROR "usage: cmake -DLIBRARY_DIR=<library folder> -P floors.cmake")
endif()

set(floor 0)
foreach(rooms IN LISTS QX_FLOORS)
  string(REPLACE " " ";" rooms "${rooms}")
  foreach(room IN LISTS rooms)
    set(floor_of_${room} ${floor})
  endforeach()
  math(EXPR floor "${floor} + 1")
endforeach()

set(faults "")
file(GLOB_RECURSE files RELATIVE "${LIBRARY_DIR}" "${LIBRARY_DIR}/*.h" "${LIBRARY_DIR}/*.cpp" "${LIBRARY_DIR}/*.in")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" room "${file}")
  if(room STREQUAL file OR NOT DEFINED floor_of_${room})
    list(APPEND faults "${file}: its room has no floor in floors.cmake")
    continue()
  endif()
  file(STRINGS "${LIBRARY_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      # A bare name is the ground's or a neighbour's in the same folder.
      get_filename_component(folder "${LIBRARY_DIR}/${file}" DIRECTORY)
      if(NOT header IN_LIST QX_GROUND_HEADERS AND NOT EXISTS "${folder}/${header}")
        list(APPEND faults "${file} includes ${header}: name its room (\"room/${header}\")")
      endif()
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(target STREQUAL room)
      continue()
    endif()
    if(NOT DEFINED floor_of_${target})
      list(APPEND faults "${file} includes ${header}: room ${target} has no floor in floors.cmake")
    elseif(NOT floor_of_${target} LESS floor_of_${room})
      list(APPEND faults "${file} includes ${header}: ${room} (floor ${floor_of_${room}}) may not include from ${target} (floor ${floor_of_${target}})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The library's floors are broken:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files of the library keep their floors")

# SPDX-License-Identifier: Apache-2.0
# The check behind a floors.cmake: every room of a tree (a folder below DIR,
# or TOP_ROOM for the files at its top) stands on one of FLOORS, lowest
# first, and a file includes headers of its own room and of rooms on lower
# floors only: never of a room on its own floor or above, so that no arrow
# runs back up. A bare name in quotes is one of GROUND or a neighbour's in
# the same folder. Each fault found is appended to the list named FAULTS;
# the number of files read is set in the variable named COUNT.
#   qx_check_floors(DIR <folder> FLOORS "<room> <room>" ... [GROUND <header>...]
#                   [TOP_ROOM <room>] FAULTS <variable> COUNT <variable>)
function(qx_check_floors)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DIR;TOP_ROOM;FAULTS;COUNT" "FLOORS;GROUND")
  set(floor 0)
  foreach(rooms IN LISTS arg_FLOORS)
    string(REPLACE " " ";" rooms "${rooms}")
    foreach(room IN LISTS rooms)
      set(floor_of_${room} ${floor})
    endforeach()
    math(EXPR floor "${floor} + 1")
  endforeach()

  set(faults ${${arg_FAULTS}})
  file(GLOB_RECURSE files RELATIVE "${arg_DIR}" "${arg_DIR}/*.h" "${arg_DIR}/*.cpp" "${arg_DIR}/*.in")
  foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+" room "${file}")
    if(room STREQUAL file AND arg_TOP_ROOM)
      set(room "${arg_TOP_ROOM}")
    elseif(room STREQUAL file OR NOT DEFINED floor_of_${room})
      list(APPEND faults "${file}: its room has no floor in floors.cmake")
      continue()
    endif()
    file(STRINGS "${arg_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        # A bare name is the ground's or a neighbour's in the same folder.
        get_filename_component(folder "${arg_DIR}/${file}" DIRECTORY)
        if(NOT header IN_LIST arg_GROUND AND NOT EXISTS "${folder}/${header}")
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
  list(LENGTH files count)
  set(${arg_FAULTS} ${faults} PARENT_SCOPE)
  set(${arg_COUNT} ${count} PARENT_SCOPE)
endfunction()

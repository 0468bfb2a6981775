# SPDX-License-Identifier: Apache-2.0
# The service's floors, lowest first: its rooms show its threads. A file may
# include headers of its own room and of rooms on lower floors; never of a
# room on its own floor or above (cmake/CheckFloors.cmake). So the network
# side (net) and the pad's side (pad) never include each other, and the
# protocol includes neither. Files at the top of the folder (main.cpp, the
# program's own heap) are the room "program", which wires the others together.
#   cmake -DSERVICE_DIR=<folder> -P floors.cmake      (ctest runs it)
cmake_minimum_required(VERSION 3.25)
set(QX_FLOORS
  "protocol metrics"  # messages, commands, payload fields, jobs: pure, no I/O, no thread of its own | the figures and the journal, counted into from any thread
  "net pad"        # the network thread | the worker's thread, with the Pad that alone calls the library
  "handlers"       # the command table and the desk: at_once/ on the network thread, queued/ on the worker's
  "program")       # main.cpp: one of each, wired together
# Only the pad's room includes the library's public header: the Pad makes every call.
set(QX_LIBRARY_HEADER "QX_EPP_API.h")
set(QX_LIBRARY_ROOM "pad")
# What the handlers answered at once never include: they are not given the pad.
set(QX_AT_ONCE_FOLDER "handlers/at_once/")
set(QX_AT_ONCE_NEVER "pad/pad.h" "pad/worker.h")

if(NOT SERVICE_DIR)
  message(FATAL_ERROR "usage: cmake -DSERVICE_DIR=<service folder> -P floors.cmake")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/CheckFloors.cmake)

set(faults "")
qx_check_floors(DIR "${SERVICE_DIR}" FLOORS ${QX_FLOORS} TOP_ROOM program FAULTS faults COUNT count)
file(GLOB_RECURSE files RELATIVE "${SERVICE_DIR}" "${SERVICE_DIR}/*.h" "${SERVICE_DIR}/*.cpp")
foreach(file IN LISTS files)
  file(STRINGS "${SERVICE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
    if(header STREQUAL QX_LIBRARY_HEADER AND NOT file MATCHES "^${QX_LIBRARY_ROOM}/")
      list(APPEND faults "${file} includes ${header}: only the pad's room calls the library")
    endif()
    if(file MATCHES "^${QX_AT_ONCE_FOLDER}" AND header IN_LIST QX_AT_ONCE_NEVER)
      list(APPEND faults "${file} includes ${header}: a handler answered at once is not given the pad")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The service's floors are broken:\n  ${text}")
endif()
message(STATUS "${count} files of the service keep their floors")

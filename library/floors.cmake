# SPDX-License-Identifier: Apache-2.0
# The library's floors, lowest first. A file may include headers of its own
# room and of rooms on lower floors; never of a room on its own floor or
# above, so that no arrow runs back up. A new room gets its floor here.
#   cmake -DLIBRARY_DIR=<folder> -P floors.cmake      (ctest runs it; the check
#   itself is cmake/CheckFloors.cmake, shared with the service)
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

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/CheckFloors.cmake)

set(faults "")
qx_check_floors(DIR "${LIBRARY_DIR}" FLOORS ${QX_FLOORS} GROUND ${QX_GROUND_HEADERS} FAULTS faults COUNT count)

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The library's floors are broken:\n  ${text}")
endif()
message(STATUS "${count} files of the library keep their floors")

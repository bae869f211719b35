# SPDX-License-Identifier: Apache-2.0
# Writes the list of statuses in the EXIT STATUS section of the codesign(1) manual page from the
# one status list, src/common/status_codes.def: every row CS_STATUS(number, kName, "text")
# becomes an entry with its number, its name in codesign/status.h (CS_STATUS_NAME, as
# cmake/status_header.cmake writes it) and its text, between the two marker lines of the page.
#
#   cmake -DDEF=src/common/status_codes.def -DPAGE=man/codesign.1 [-DCHECK=ON]
#         -P cmake/man_status_list.cmake
# With CHECK=ON the page is left alone and the script fails when it differs from what it would
# write (the test that keeps the two in step).
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/status_list.cmake)

if(NOT DEF OR NOT PAGE)
  message(FATAL_ERROR "man_status_list.cmake: DEF and PAGE must be given")
endif()

set(begin_marker ".\\\" Generated from src/common/status_codes.def (cmake/man_status_list.cmake): do not edit by hand.")
set(end_marker ".\\\" End of the generated status list.")

read_status_list("${DEF}")
set(block "${begin_marker}\n")
foreach(entry IN LISTS STATUS_ENTRIES)
  if(entry MATCHES "^ROW\\|([0-9]+)\\|([A-Z0-9_]+)\\|\"(.*)\"$")
    set(number "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(text "${CMAKE_MATCH_3}")
    # roff: a backslash and a hyphen written as such; a text that would start a request is not
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
    string(APPEND block ".TP\n.B ${number} CS_STATUS_${name}\n${text}\n")
  endif()
endforeach()
string(APPEND block "${end_marker}")

replace_generated_block("${PAGE}" "${begin_marker}" "${end_marker}" "${block}" "${CHECK}"
  "cmake -DDEF=${DEF} -DPAGE=${PAGE} -P cmake/man_status_list.cmake")

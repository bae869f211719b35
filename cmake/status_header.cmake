# SPDX-License-Identifier: Apache-2.0
# Writes the status names of include/codesign/status.h from the one status list,
# src/common/status_codes.def: every row CS_STATUS(number, kName, "text") becomes
#   #define CS_STATUS_NAME numberu /* "text" */
# (kName in upper case with words split by underscores; row 0 is CS_STATUS_SUCCESS), with the
# list's comment lines above their rows, between the two marker lines of the header.
#
#   cmake -DDEF=src/common/status_codes.def -DHEADER=include/codesign/status.h [-DCHECK=ON]
#         -P cmake/status_header.cmake
# With CHECK=ON the header is left alone and the script fails when it differs from what it
# would write (the test that keeps the two in step).
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/status_list.cmake)

if(NOT DEF OR NOT HEADER)
  message(FATAL_ERROR "status_header.cmake: DEF and HEADER must be given")
endif()

set(begin_marker "/* Generated from src/common/status_codes.def (cmake/status_header.cmake): do not edit by hand. */")
set(end_marker "/* End of the generated status names. */")

read_status_list("${DEF}")
set(block "${begin_marker}\n")
set(count 0)
foreach(entry IN LISTS STATUS_ENTRIES)
  if(entry MATCHES "^ROW\\|([0-9]+)\\|([A-Z0-9_]+)\\|(.*)$")
    string(APPEND block "#define CS_STATUS_${CMAKE_MATCH_2} ${CMAKE_MATCH_1}u /* ${CMAKE_MATCH_3} */\n")
    math(EXPR count "${count} + 1")
  elseif(entry MATCHES "^COMMENT\\|(.*)$" AND count GREATER 0)
    string(APPEND block "/* ${CMAKE_MATCH_1} */\n")
  endif()
endforeach()
string(APPEND block "#define CS_STATUS_COUNT ${count}u /* rows 0..last of the status table */\n")
string(APPEND block "${end_marker}")

replace_generated_block("${HEADER}" "${begin_marker}" "${end_marker}" "${block}" "${CHECK}"
  "cmake -DDEF=${DEF} -DHEADER=${HEADER} -P cmake/status_header.cmake")

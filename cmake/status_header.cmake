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

if(NOT DEF OR NOT HEADER)
  message(FATAL_ERROR "status_header.cmake: DEF and HEADER must be given")
endif()

set(begin_marker "/* Generated from src/common/status_codes.def (cmake/status_header.cmake): do not edit by hand. */")
set(end_marker "/* End of the generated status names. */")

# One list element per line; a semicolon in a comment stands as @SEMICOLON@ until written.
file(READ "${DEF}" content)
string(REPLACE ";" "@SEMICOLON@" content "${content}")
string(REGEX REPLACE "\n$" "" content "${content}")
string(REPLACE "\n" ";" rows "${content}")
set(block "${begin_marker}\n")
set(count 0)
foreach(row IN LISTS rows)
  if(row MATCHES "^// SPDX" OR row MATCHES "^$")
    continue()
  endif()
  if(row MATCHES "^CS_STATUS\\(([0-9]+), k([A-Za-z0-9]+), (\".*\")\\)$")
    set(number "${CMAKE_MATCH_1}")
    set(camel "${CMAKE_MATCH_2}")
    set(text "${CMAKE_MATCH_3}")
    if(NOT number EQUAL count)
      message(FATAL_ERROR "status_header.cmake: row ${number} out of order (expected ${count})")
    endif()
    if(number EQUAL 0)
      set(name "SUCCESS")
    else()
      # word boundaries: lower case or digit before upper case, and the last capital of an
      # acronym before a capitalised word
      string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" name "${camel}")
      string(REGEX REPLACE "([A-Z])([A-Z][a-z])" "\\1_\\2" name "${name}")
      string(TOUPPER "${name}" name)
    endif()
    string(APPEND block "#define CS_STATUS_${name} ${number}u /* ${text} */\n")
    math(EXPR count "${count} + 1")
  elseif(row MATCHES "^// (.*)$")
    if(count GREATER 0)
      string(APPEND block "/* ${CMAKE_MATCH_1} */\n")
    endif()
  else()
    message(FATAL_ERROR "status_header.cmake: unexpected line in ${DEF}: ${row}")
  endif()
endforeach()
string(APPEND block "#define CS_STATUS_COUNT ${count}u /* rows 0..last of the status table */\n")
string(APPEND block "${end_marker}")
string(REPLACE "@SEMICOLON@" ";" block "${block}")

file(READ "${HEADER}" header)
string(FIND "${header}" "${begin_marker}" begin_at)
string(FIND "${header}" "${end_marker}" end_at)
if(begin_at LESS 0 OR end_at LESS begin_at)
  message(FATAL_ERROR "status_header.cmake: ${HEADER} lacks the marker lines")
endif()
string(LENGTH "${end_marker}" end_length)
math(EXPR after "${end_at} + ${end_length}")
string(SUBSTRING "${header}" 0 ${begin_at} head)
string(SUBSTRING "${header}" ${after} -1 tail)
set(wanted "${head}${block}${tail}")

if(CHECK)
  if(NOT wanted STREQUAL header)
    message(FATAL_ERROR "${HEADER} is out of step with ${DEF}; run "
      "cmake -DDEF=${DEF} -DHEADER=${HEADER} -P cmake/status_header.cmake")
  endif()
elseif(NOT wanted STREQUAL header)
  file(WRITE "${HEADER}" "${wanted}")
endif()

# SPDX-License-Identifier: Apache-2.0
# What the generators of the status names (cmake/status_header.cmake) and of the manual page's
# status list (cmake/man_status_list.cmake) share: the reading of the one status list,
# src/common/status_codes.def, and the writing of a generated block between two marker lines.

# Reads DEF into the list STATUS_ENTRIES of the caller, one element per row or comment, in order:
#   "ROW|number|NAME|text"  for CS_STATUS(number, kName, "text"): NAME is kName in upper case
#                           with words split by underscores (row 0 is SUCCESS), text quoted;
#   "COMMENT|text"          for a comment line "// text".
# A semicolon stands as @SEMICOLON@ (CMake's list separator) until the block is written.
function(read_status_list def)
  file(READ "${def}" content)
  string(REPLACE ";" "@SEMICOLON@" content "${content}")
  string(REGEX REPLACE "\n$" "" content "${content}")
  string(REPLACE "\n" ";" rows "${content}")
  set(entries "")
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
        message(FATAL_ERROR "${def}: row ${number} out of order (expected ${count})")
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
      list(APPEND entries "ROW|${number}|${name}|${text}")
      math(EXPR count "${count} + 1")
    elseif(row MATCHES "^// (.*)$")
      list(APPEND entries "COMMENT|${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${def}: unexpected line: ${row}")
    endif()
  endforeach()
  set(STATUS_ENTRIES "${entries}" PARENT_SCOPE)
endfunction()

# Puts BLOCK (which starts with BEGIN_MARKER and ends with END_MARKER) in place of the block
# between those marker lines of FILE. With CHECK set, FILE is left alone and the call fails when
# it differs from what would be written, naming REGENERATE (the command that writes it).
function(replace_generated_block file begin_marker end_marker block check regenerate)
  string(REPLACE "@SEMICOLON@" ";" block "${block}")
  file(READ "${file}" old)
  string(FIND "${old}" "${begin_marker}" begin_at)
  string(FIND "${old}" "${end_marker}" end_at)
  if(begin_at LESS 0 OR end_at LESS begin_at)
    message(FATAL_ERROR "${file} lacks the marker lines of its generated block")
  endif()
  string(LENGTH "${end_marker}" end_length)
  math(EXPR after "${end_at} + ${end_length}")
  string(SUBSTRING "${old}" 0 ${begin_at} head)
  string(SUBSTRING "${old}" ${after} -1 tail)
  set(wanted "${head}${block}${tail}")
  if(check)
    if(NOT wanted STREQUAL old)
      message(FATAL_ERROR "${file} is out of step with the status list; run ${regenerate}")
    endif()
  elseif(NOT wanted STREQUAL old)
    file(WRITE "${file}" "${wanted}")
  endif()
endfunction()

# SPDX-License-Identifier: Apache-2.0
# Makes the one object of the static libcodesign: the library's objects linked into a single
# relocatable object in which every call of the library reaches the library's own functions,
# whatever else the program links. The shared library gets the same from the linker (see
# src/CMakeLists.txt); an archive has no such option, so here each exported function is renamed
# to an internal name, which the library's own calls then use, and the exported name is added
# back beside it as a weak alias. A program's own definition of an exported name (or another
# library's, such as a digest library's SHA512Init) then takes the program's calls and leaves
# the library's alone. The platform hooks, which are meant to be replaced, are the library's
# weak definitions: they keep their names and are left as they are.
#
# cmake -DCXX=... -DOBJCOPY=... -DOBJDUMP=... -DREADELF=... -DOBJECT_LIST=FILE -DOUTPUT=OBJ
#       -P static_prelink.cmake
#   OBJECT_LIST names the library's objects, one a line.
cmake_minimum_required(VERSION 3.22)

file(STRINGS "${OBJECT_LIST}" objects)
set(joined "${OUTPUT}.joined.o")
execute_process(COMMAND ${CXX} -r -nostdlib -o ${joined} ${objects} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "relocatable link of the library's objects failed")
endif()

# Exported functions: global (not weak), default visibility, defined. objdump -t prints
# "VALUE FLAGS SECTION SIZE [.hidden|.protected|.internal] NAME"; global strong is "g", a
# function "F".
execute_process(COMMAND ${OBJDUMP} -t ${joined} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -t ${joined} failed")
endif()
string(REPLACE "\n" ";" lines "${table}")

# On 32-bit ARM a Thumb function's address has its lowest bit set in the symbol table, which
# objdump clears; an alias must carry that bit too, or a call through it runs Thumb code as ARM
# code. readelf prints the values as stored.
execute_process(COMMAND ${READELF} -hsW ${joined} OUTPUT_VARIABLE raw_table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -hs ${joined} failed")
endif()
string(REPLACE "\n" ";" raw_lines "${raw_table}")
if(NOT raw_table MATCHES "\n *Machine: +ARM *\n")
  set(raw_lines "")
endif()
set(thumb_functions "")
foreach(line IN LISTS raw_lines)
  if(line MATCHES "^ *[0-9]+: [0-9a-fA-F]*[13579bdfBDF] +[0-9]+ FUNC +GLOBAL +DEFAULT +[0-9]+ ([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND thumb_functions ${CMAKE_MATCH_1})
  endif()
endforeach()

set(renames "")
set(aliases "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-fA-F]+) g     F ([^ \t]+)[ \t]+[0-9a-fA-F]+ ([A-Za-z_][A-Za-z0-9_]*)$")
    set(value ${CMAKE_MATCH_1})
    set(section ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    if(section STREQUAL "*UND*")
      continue()
    endif()
    if(name IN_LIST thumb_functions)
      math(EXPR value "0x${value} + 1" OUTPUT_FORMAT HEXADECIMAL)
      string(REGEX REPLACE "^0x" "" value "${value}")
    endif()
    string(APPEND renames "${name} cs_internal_${name}\n")
    list(APPEND aliases --add-symbol "${name}=${section}:0x${value},weak,function")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no exported functions found in ${joined}")
endif()

# First the renames (they apply to the definition and to every reference), then the aliases.
file(WRITE "${OUTPUT}.renames" "${renames}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OUTPUT}.renames ${joined} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy --redefine-syms failed")
endif()
execute_process(COMMAND ${OBJCOPY} ${aliases} ${joined} ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy --add-symbol failed")
endif()
file(REMOVE ${joined} ${OUTPUT}.renames)

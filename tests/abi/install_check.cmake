# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix, moves the install tree elsewhere, and uses it from
# there as packagers and integrators do: the installed operator tool runs on a copy of the demo
# device with nothing but its own run path to find the libraries, and C programs (the consumer
# checks and the package verification example) are built in all four ways, shared and static,
# through find_package(codesign) and through pkg-config, and run on the device. The static
# programs run with no path to the shared libraries, so they cannot be using them.
#
# Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR, CONSUMER_DIR, GENERATOR, C_COMPILER, PKG_CONFIG,
# SANITIZE_FLAGS, C_WARNINGS, TOOLS (the build has the tools), TOOL_RUNPATH (the tools are
# installed with their run path; a distribution build leaves it out and installs the libraries
# where the system finds them), RUNNER (the emulator, with its arguments, that runs the programs
# of a cross build).
cmake_minimum_required(VERSION 3.22)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs a built program on the device copy; it must print `expected` on its last line.
# LIBRARY_PATH, when set, is the only place the dynamic loader is told about.
function(expect_output what expected)
  set(library_path --unset=LD_LIBRARY_PATH)
  if(LIBRARY_PATH)
    set(library_path "LD_LIBRARY_PATH=${LIBRARY_PATH}")
  endif()
  run("${what}" ${CMAKE_COMMAND} -E env "CODESIGN_DEVICE_ROOT=${WORK_DIR}/device" ${library_path} ${RUNNER} ${ARGN})
  string(STRIP "${run_output}" out)
  string(REGEX REPLACE ".*\n" "" last "${out}")
  if(NOT last STREQUAL expected)
    message(FATAL_ERROR "${what} printed '${last}', not '${expected}'")
  endif()
endfunction()

set(installed "${WORK_DIR}/installed")
set(prefix "${WORK_DIR}/moved")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/examples/device/" DESTINATION "${WORK_DIR}/device")
set(package "${WORK_DIR}/device/bootflash/images/demo.pkg")
set(package_ok "${package}: status 0 (No error)")

run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${installed}")
file(RENAME "${installed}" "${prefix}")
set(expected_files include/codesign/codesign.h include/codesign/host.h)
if(TOOLS)
  list(APPEND expected_files bin/codesign bin/cs-sign)
endif()
foreach(f ${expected_files})
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "${f} is not installed")
  endif()
endforeach()
if(TOOLS)
  foreach(page codesign.1 cs-sign.1)
    file(GLOB_RECURSE found "${prefix}/${page}")
    if(NOT found MATCHES "/man1/${page}$")
      message(FATAL_ERROR "the manual page ${page} is not installed under ${prefix}/.../man1")
    endif()
  endforeach()
endif()
file(GLOB_RECURSE pc_files "${prefix}/*/codesign.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one codesign.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
get_filename_component(libdir "${pc_dir}" DIRECTORY)

# The installed tool, moved with its tree: its run path is relative to its own place.
if(TOOLS)
  if(NOT TOOL_RUNPATH)
    set(LIBRARY_PATH "${libdir}")
  endif()
  expect_output("the installed codesign tool" "Digital signature successfully verified in file bootflash:images/demo.pkg"
                "${prefix}/bin/codesign" --device "${WORK_DIR}/device" verify bootflash:images/demo.pkg)
  unset(LIBRARY_PATH)
endif()

separate_arguments(sanitize_list UNIX_COMMAND "${SANITIZE_FLAGS}")
separate_arguments(warning_list UNIX_COMMAND "${C_WARNINGS}")

# The CMake package, shared and static.
set(sanitize_args "")
if(SANITIZE_FLAGS)
  set(sanitize_args "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
endif()
foreach(link shared static)
  set(dir "${WORK_DIR}/cmake-${link}")
  run("configuring the CMake consumer (${link})"
      ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${dir}" -G "${GENERATOR}" -DLINK=${link}
      "-DEXAMPLES_DIR=${SOURCE_DIR}/examples" "-DCMAKE_C_COMPILER=${C_COMPILER}"
      "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXPECTED_PREFIX=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      ${sanitize_args})
  run("building the CMake consumer (${link})" ${CMAKE_COMMAND} --build "${dir}")
  expect_output("the CMake consumer (${link})" "consumer ok" "${dir}/consumer")
  expect_output("the CMake package example (${link})" "${package_ok}" "${dir}/verify_package" "${package}")
endforeach()

# The pkg-config file, with only the installed prefix on the search path.
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
set(ENV{PKG_CONFIG_PATH} "")
run("pkg-config" "${PKG_CONFIG}" --cflags --libs codesign)
string(STRIP "${run_output}" flags)
separate_arguments(shared_flags UNIX_COMMAND "${flags}")
# The file names its directories from its own place: compare them resolved.
get_filename_component(want_include "${prefix}/include" REALPATH)
get_filename_component(want_lib "${libdir}" REALPATH)
set(seen "")
foreach(flag ${shared_flags})
  if(flag MATCHES "^-[IL](.+)$")
    get_filename_component(dir "${CMAKE_MATCH_1}" REALPATH)
    string(SUBSTRING "${flag}" 0 2 kind)
    list(APPEND seen "${kind}${dir}")
  else()
    list(APPEND seen "${flag}")
  endif()
endforeach()
foreach(expected "-I${want_include}" "-L${want_lib}" "-lcodesign" "-lcodesign_host")
  if(NOT expected IN_LIST seen)
    message(FATAL_ERROR "pkg-config gives '${flags}', which lacks ${expected}")
  endif()
endforeach()
run("pkg-config --static" "${PKG_CONFIG}" --static --cflags --libs codesign)
string(STRIP "${run_output}" flags)
separate_arguments(static_flags UNIX_COMMAND "${flags}")

set(ways shared)
# A fully static program cannot carry the sanitizers' runtimes; the sanitizer builds check the
# static libraries through the CMake package above.
if(NOT SANITIZE_FLAGS)
  list(APPEND ways static)
endif()
foreach(link ${ways})
  if(link STREQUAL "shared")
    set(link_flags ${shared_flags} "-Wl,-rpath,${libdir}")
  else()
    set(link_flags -static ${static_flags})
  endif()
  foreach(program "${CONSUMER_DIR}/consumer.c" "${SOURCE_DIR}/examples/verify_package.c")
    get_filename_component(name "${program}" NAME_WE)
    run("compiling ${name} with pkg-config (${link})"
        "${C_COMPILER}" -std=c99 -D_POSIX_C_SOURCE=200809L ${warning_list} ${sanitize_list} "${program}"
        -o "${WORK_DIR}/pc-${link}-${name}" ${link_flags})
  endforeach()
  expect_output("the pkg-config consumer (${link})" "consumer ok" "${WORK_DIR}/pc-${link}-consumer")
  expect_output("the pkg-config example (${link})" "${package_ok}" "${WORK_DIR}/pc-${link}-verify_package" "${package}")
endforeach()
message(STATUS "installed into ${installed}, moved to ${prefix}; the tool ran, and consumers built and ran "
               "with the CMake package (shared, static) and pkg-config (${ways})")

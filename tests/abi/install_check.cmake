# Installs the build into a fresh prefix under the build tree, then builds and runs a consumer
# found through find_package(codesign), and one compiled with `pkg-config --cflags --libs codesign`.
#
# Variables: BUILD_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, C_COMPILER, PKG_CONFIG, SANITIZE_FLAGS,
# RUNNER (the emulator, with its arguments, that runs the consumers of a cross build).
cmake_minimum_required(VERSION 3.22)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(f include/codesign/codesign.h include/codesign/host.h)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "${f} is not installed")
  endif()
endforeach()
file(GLOB_RECURSE pc_files "${prefix}/*/codesign.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one codesign.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
get_filename_component(libdir "${pc_dir}" DIRECTORY)

# The CMake package.
set(sanitize_args "")
if(SANITIZE_FLAGS)
  set(sanitize_args "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
endif()
run("configuring the CMake consumer"
    ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/cmake-consumer" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXPECTED_PREFIX=${prefix}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${sanitize_args})
run("building the CMake consumer" ${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-consumer")
run("running the CMake consumer" ${RUNNER} "${WORK_DIR}/cmake-consumer/consumer")

# The pkg-config file, with only the installed prefix on the search path.
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
set(ENV{PKG_CONFIG_PATH} "")
run("pkg-config" "${PKG_CONFIG}" --cflags --libs codesign)
string(STRIP "${run_output}" flags)
separate_arguments(flag_list UNIX_COMMAND "${flags}")
# The file names its directories from its own place: compare them resolved.
get_filename_component(want_include "${prefix}/include" REALPATH)
get_filename_component(want_lib "${libdir}" REALPATH)
set(seen "")
foreach(flag ${flag_list})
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
separate_arguments(sanitize_list UNIX_COMMAND "${SANITIZE_FLAGS}")
run("compiling with pkg-config flags"
    "${C_COMPILER}" -std=c99 -Wall -Wextra -Werror ${sanitize_list} "${CONSUMER_DIR}/consumer.c"
    -o "${WORK_DIR}/pc-consumer" ${flag_list} "-Wl,-rpath,${libdir}")
run("running the pkg-config consumer" ${RUNNER} "${WORK_DIR}/pc-consumer")
message(STATUS "installed into ${prefix}; CMake and pkg-config consumers built and ran")

# SPDX-License-Identifier: Apache-2.0
# Cross build for s390x (64-bit IBM Z, big-endian) with Debian's s390x-linux-gnu cross compiler;
# programs run under qemu-s390x-static. Use: cmake -B build/s390x --toolchain
# cmake/toolchains/s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CODESIGN_TARGET_TRIPLE s390x-linux-gnu)
set(CODESIGN_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

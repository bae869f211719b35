# SPDX-License-Identifier: Apache-2.0
# Cross build for mips (32-bit MIPS, big-endian) with Debian's mips-linux-gnu cross compiler; programs
# run under qemu-mips-static. Use: cmake -B build/mips --toolchain cmake/toolchains/mips.cmake
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CODESIGN_TARGET_TRIPLE mips-linux-gnu)
set(CODESIGN_QEMU_ARCH mips)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

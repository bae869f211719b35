# SPDX-License-Identifier: Apache-2.0
# Cross build for powerpc (32-bit PowerPC, big-endian) with Debian's powerpc-linux-gnu cross compiler;
# programs run under qemu-ppc-static. Use: cmake -B build/powerpc --toolchain
# cmake/toolchains/powerpc.cmake
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CODESIGN_TARGET_TRIPLE powerpc-linux-gnu)
set(CODESIGN_QEMU_ARCH ppc)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

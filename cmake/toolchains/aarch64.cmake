# SPDX-License-Identifier: Apache-2.0
# Cross build for aarch64 (64-bit ARM, little-endian) with Debian's aarch64-linux-gnu cross compiler;
# programs run under qemu-aarch64-static. Use: cmake -B build/aarch64 --toolchain
# cmake/toolchains/aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CODESIGN_TARGET_TRIPLE aarch64-linux-gnu)
set(CODESIGN_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

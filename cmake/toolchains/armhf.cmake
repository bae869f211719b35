# SPDX-License-Identifier: Apache-2.0
# Cross build for armhf (32-bit ARM, hard float, little-endian) with Debian's arm-linux-gnueabihf
# cross compiler; programs run under qemu-arm-static. Use: cmake -B build/armhf --toolchain
# cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CODESIGN_TARGET_TRIPLE arm-linux-gnueabihf)
set(CODESIGN_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

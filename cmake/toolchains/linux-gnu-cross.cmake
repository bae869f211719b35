# SPDX-License-Identifier: Apache-2.0
# What every toolchain file of this folder shares: a Debian cross compiler named after the
# target triple (CODESIGN_TARGET_TRIPLE), the target's libraries where Debian's multiarch puts
# them (/usr/lib/TRIPLE, from `dpkg --add-architecture` packages such as libssl-dev:ARCH), and
# qemu-user (qemu-CODESIGN_QEMU_ARCH-static) as the emulator that runs the target's programs on
# the build machine.
#
# The emulator finds the target's dynamic loader, C and C++ libraries where the multiarch
# packages libc6:ARCH and libstdc++6:ARCH put them. Without those packages it is pointed at the
# cross compiler's own copies (-L /usr/TRIPLE), which is enough for programs that start no
# other: under that option qemu-user 7.2 hangs in a forked child.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CODESIGN_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CODESIGN_TARGET_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CODESIGN_TARGET_TRIPLE})
if(EXISTS /usr/lib/${CODESIGN_TARGET_TRIPLE}/libstdc++.so.6 AND EXISTS /lib/${CODESIGN_TARGET_TRIPLE}/libc.so.6)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CODESIGN_QEMU_ARCH}-static)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CODESIGN_QEMU_ARCH}-static -L /usr/${CODESIGN_TARGET_TRIPLE})
endif()
# Programs (pkg-config, sh) are the build machine's; libraries and headers are searched in the
# cross compiler's tree first, then in the multiarch folders.
set(CMAKE_FIND_ROOT_PATH /usr/${CODESIGN_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config (which FindOpenSSL asks first) reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CODESIGN_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

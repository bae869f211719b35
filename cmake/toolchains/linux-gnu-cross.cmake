# What every toolchain file of this folder shares: a Debian cross compiler named after the
# target triple (CODESIGN_TARGET_TRIPLE), the target's libraries where Debian's multiarch puts
# them (/usr/lib/TRIPLE, from `dpkg --add-architecture` packages such as libssl-dev:ARCH), and
# qemu-user as the emulator that runs the target's programs on the build machine. The C library
# of the cross compiler, in /usr/TRIPLE, is where qemu finds the target's dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CODESIGN_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CODESIGN_TARGET_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CODESIGN_TARGET_TRIPLE})
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CODESIGN_QEMU_ARCH}-static -L /usr/${CODESIGN_TARGET_TRIPLE})
# Programs (pkg-config, sh) are the build machine's; libraries and headers are the target's only.
set(CMAKE_FIND_ROOT_PATH /usr/${CODESIGN_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config (which FindOpenSSL asks first) reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CODESIGN_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

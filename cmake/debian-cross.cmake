# Shared part of the cross toolchain files: Debian's cross compiler for
# KORVELAN_CROSS_TRIPLE, its libraries under /usr/<triple>, and qemu-user
# with that sysroot to run the tests. The including file sets the triple,
# CMAKE_SYSTEM_PROCESSOR, the emulator's name and the processor it emulates.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${KORVELAN_CROSS_TRIPLE}-g++)

# Debian's cross compilers find their sysroot themselves; CMake is told
# only where to look for the target's libraries and packages, so that no
# host (amd64) library, GoogleTest's included, is picked up.
set(KORVELAN_CROSS_SYSROOT /usr/${KORVELAN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KORVELAN_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs every test program through this. The sysroot is given
# explicitly: binfmt_misc may not be set up on the machine.
find_program(KORVELAN_QEMU ${KORVELAN_QEMU_NAME})
if(KORVELAN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVELAN_QEMU} -cpu ${KORVELAN_QEMU_CPU}
      -L ${KORVELAN_CROSS_SYSROOT})
endif()

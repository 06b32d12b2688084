# 32-bit Raspberry Pi OS (Debian armhf):
#   cmake -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake
# Needs g++-arm-linux-gnueabihf; the tests need qemu-user.

set(KORVELAN_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KORVELAN_QEMU_NAME qemu-arm)
# Debian's armhf is ARMv7 with VFPv3-D16; the Raspberry Pi 2's core is the
# oldest Pi core that runs it.
set(KORVELAN_QEMU_CPU cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

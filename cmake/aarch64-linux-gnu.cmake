# 64-bit Raspberry Pi OS (Debian arm64):
#   cmake -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# Needs g++-aarch64-linux-gnu; the tests need qemu-user.

set(KORVELAN_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KORVELAN_QEMU_NAME qemu-aarch64)
# The Raspberry Pi 3's and Zero 2 W's core, the oldest that runs 64-bit
# Raspberry Pi OS: nothing newer may slip into the build.
set(KORVELAN_QEMU_CPU cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

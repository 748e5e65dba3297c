# SPDX-License-Identifier: Apache-2.0
# 32-bit Arm Linux with hardware floating point, as Raspberry Pi OS (g++-arm-linux-gnueabihf), run under qemu-arm.
set(LOAN_BALANCE_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LOAN_BALANCE_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

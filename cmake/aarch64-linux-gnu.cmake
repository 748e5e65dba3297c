# SPDX-License-Identifier: Apache-2.0
# 64-bit Arm Linux (g++-aarch64-linux-gnu), run under qemu-aarch64.
set(LOAN_BALANCE_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LOAN_BALANCE_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

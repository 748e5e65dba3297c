# SPDX-License-Identifier: Apache-2.0
# 64-bit little-endian POWER Linux (g++-powerpc64le-linux-gnu), run under qemu-ppc64le.
set(LOAN_BALANCE_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(LOAN_BALANCE_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# SPDX-License-Identifier: Apache-2.0
# 32-bit x86 Linux (g++-i686-linux-gnu), run under qemu-i386; SSE2 arithmetic.
set(LOAN_BALANCE_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LOAN_BALANCE_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

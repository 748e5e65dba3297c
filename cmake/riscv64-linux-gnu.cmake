# SPDX-License-Identifier: Apache-2.0
# 64-bit RISC-V Linux (g++-riscv64-linux-gnu), run under qemu-riscv64.
set(LOAN_BALANCE_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(LOAN_BALANCE_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

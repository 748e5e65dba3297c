# SPDX-License-Identifier: Apache-2.0
# IBM Z Linux, big-endian (g++-s390x-linux-gnu), run under qemu-s390x.
set(LOAN_BALANCE_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LOAN_BALANCE_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

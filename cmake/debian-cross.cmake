# SPDX-License-Identifier: Apache-2.0
# A cross build with Debian's cross compilers for the target triplet
# LOAN_BALANCE_TRIPLET, its tests run under qemu-user (Debian's qemu-user),
# named here because there is no binfmt hook to start it by itself. Included
# by the toolchain file of each target, which sets the triplet, the processor
# and the emulator. GoogleTest comes from its sources:
#   cmake -S . -B build-TARGET -DCMAKE_TOOLCHAIN_FILE=cmake/TRIPLET.cmake \
#         -DLOAN_BALANCE_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LOAN_BALANCE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LOAN_BALANCE_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LOAN_BALANCE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LOAN_BALANCE_QEMU} -L /usr/${LOAN_BALANCE_TRIPLET})

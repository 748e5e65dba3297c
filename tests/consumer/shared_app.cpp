// SPDX-License-Identifier: Apache-2.0
// Calls into the consumer's shared library, which holds the static one.
#include <cstdio>

#include "shared_book.h"

int main() { return std::printf("%g\n", sum_of_balances("100 10 1 0\n100 0 1 12\n0 0 0 0\n")) > 0 ? 0 : 1; }

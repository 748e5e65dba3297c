// SPDX-License-Identifier: Apache-2.0
// A failed comparison in a fuzz target: print both sides and abort, so that
// libFuzzer and the replay main both stop on the input.
#ifndef LOAN_BALANCE_FUZZ_CHECK_H
#define LOAN_BALANCE_FUZZ_CHECK_H

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fail_with_bits(const char* what, double got, double want) {
    std::fprintf(stderr, "%s: got 0x%016" PRIx64 " (%.17g), want 0x%016" PRIx64 " (%.17g)\n", what,
                 std::bit_cast<std::uint64_t>(got), got, std::bit_cast<std::uint64_t>(want), want);
    std::abort();
}

#endif

// SPDX-License-Identifier: Apache-2.0
// Writes a deterministic loan book to standard output, ended by 0 0 0 0.
//   portfolio RECORDS KIND [SEED]
// KIND: mixed (1 to 40 years at realistic rates), thirty (all 30 years),
// zero (0 years: reading and writing only).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: portfolio RECORDS mixed|thirty|zero [SEED]\n");
        return 2;
    }
    const long long count = std::atoll(argv[1]);
    const char* kind = argv[2];
    std::mt19937_64 random(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 42);
    std::uniform_int_distribution<long long> principal(5000, 2000000), years(1, 40);
    std::uniform_int_distribution<int> basis_points(0, 1500);
    std::uniform_real_distribution<double> paid_share(0.8, 1.2);
    for (long long i = 0; i < count; ++i) {
        const double amount = static_cast<double>(principal(random));
        long long term = years(random);
        if (std::strcmp(kind, "thirty") == 0) term = 30;
        if (std::strcmp(kind, "zero") == 0) term = 0;
        const double rate = basis_points(random) / 100.0;
        // Around the payment that would clear the loan, so balances land near zero.
        const double monthly = rate / 1200.0;
        const double months = static_cast<double>(term > 0 ? term * 12 : 12);
        const double clearing =
            monthly == 0 ? amount / months : amount * monthly / (1 - std::pow(1 + monthly, -months));
        const long long payment = std::llround(clearing * paid_share(random));
        std::printf("%.0f %lld %lld %.2f\n", amount, payment, term, rate);
    }
    std::printf("0 0 0 0\n");
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// The straightforward filter the fast one is measured and tested against. It
// shares no code with it: scanf per record, the month loop written out, the
// end-of-run rule spelled out, iostream output with a flush per line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#if defined(_WIN32)
    // Outputs are compared byte for byte: no "\r\n" for "\n", no stop at a Ctrl-Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    long long principal = 0, payment = 0, years = 0;
    double rate = 0;
    while (std::scanf("%lld%lld%lld%lf", &principal, &payment, &years, &rate) == 4) {
        // The integers sum to zero with wrap-around, and the rate is not above zero.
        const std::uint64_t sum = static_cast<std::uint64_t>(principal) + static_cast<std::uint64_t>(payment) +
                                  static_cast<std::uint64_t>(years);
        if (sum == 0 && !(rate > 0)) return 0;
        double balance = static_cast<double>(principal);
        const double factor = (rate + 1200.0) / 1200.0;
        for (long long month = 0; month < years * 12; ++month) {
            balance = balance * factor;
            balance = balance - static_cast<double>(payment);
        }
        if (std::isnan(balance))
            std::cerr << "nan" << std::endl;
        else
            std::cerr << balance << std::endl;
    }
    return 1;
}

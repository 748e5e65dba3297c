// The straightforward filter the fast one is measured against: formatted
// input per number, iostream output and a flush per line, the same arithmetic.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "loan_balance.h"

int main() {
    long long principal = 0, payment = 0, years = 0;
    double rate = 0;
    while (std::scanf("%lld%lld%lld%lf", &principal, &payment, &years, &rate) == 4) {
        const loan_record record{principal, payment, years, rate};
        if (is_terminating_record(record)) return 0;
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

#include <cstdio>

#include <loan_balance.h>

int main() {
    const loan_record loan{100000, 600, 30, 6.0};
    char text[max_balance_text];
    const auto length = format_balance(balance_after_term(loan), text);
    std::printf("%.*s %d\n", static_cast<int>(length), text,
                is_terminating_record(loan_record{5, -5, 0, 0}) ? 1 : 0);
    return 0;
}

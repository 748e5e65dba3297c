// SPDX-License-Identifier: Apache-2.0
#include "filter/descriptor_io.h"
#include "filter/run_loop.h"

#include "filter/stage_clock.h"

// Arguments and environment are deliberately ignored; results go to stderr.
int main() {
    const int status = loan_balance::run_loop(loan_balance::standard_input, loan_balance::standard_error);
#if defined(LOAN_BALANCE_STAGE_CLOCK)
    loan_balance::report_stages(stdout);  // the staged build's report; the filter never writes stdout
#endif
    return status;
}

// SPDX-License-Identifier: Apache-2.0
#include "filter/descriptor_io.h"
#include "filter/run_loop.h"

// Arguments and environment are deliberately ignored; results go to stderr.
int main() { return loan_balance::run_loop(loan_balance::standard_input, loan_balance::standard_error); }

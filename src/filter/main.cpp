// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include "filter/run_loop.h"

// Arguments and environment are deliberately ignored; results go to stderr.
int main() { return loan_balance::run_loop(STDIN_FILENO, STDERR_FILENO); }

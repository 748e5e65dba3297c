#include <unistd.h>

#include "run_loop.h"

// Arguments and environment are deliberately ignored; results go to stderr.
int main() { return run_loop(STDIN_FILENO, STDERR_FILENO); }

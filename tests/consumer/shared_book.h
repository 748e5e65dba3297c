// SPDX-License-Identifier: Apache-2.0
#ifndef SHARED_BOOK_H
#define SHARED_BOOK_H

// The sum of the balances of a book given as text, or -1 when the text does
// not end with a terminating record.
double sum_of_balances(const char* text);

#endif

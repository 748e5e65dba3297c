// Result lines collected in a fixed buffer and written to a descriptor.
#ifndef LOAN_BALANCE_RESULT_WRITER_H
#define LOAN_BALANCE_RESULT_WRITER_H

#include <cstddef>

#include "loan_balance.h"

struct result_buffer {
    int fd;
    std::size_t size;
    char data[1 << 16];
};

// Blocks until fd is ready for the poll events given. False on poll errors.
bool wait_for(int fd, short events);

// Writes every byte, retrying short writes and EINTR. False on any other error.
bool write_all(int fd, const char* data, std::size_t size);

// Writes out what is buffered. False when the descriptor refused it.
bool flush_results(result_buffer& buffer);

// Appends one result line, flushing first when the buffer is full.
// False when that flush failed.
bool append_result_line(result_buffer& buffer, double balance);

#endif

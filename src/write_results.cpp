#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <iterator>

#include "loan_balance.h"
#include "result_writer.h"

std::size_t format_balance(double balance, char* out) {
    // A NaN's sign bit carries no meaning for a balance, so it never prints.
    if (std::isnan(balance)) {
        constexpr char nan_text[] = {'n', 'a', 'n'};
        std::copy(std::begin(nan_text), std::end(nan_text), out);
        return sizeof nan_text;
    }
    // Precision 6 in general form is exactly what an untouched ostream prints.
    const auto result = std::to_chars(out, out + max_balance_text, balance,
                                      std::chars_format::general, 6);
    return static_cast<std::size_t>(result.ptr - out);
}

bool wait_for(int fd, short events) {
    pollfd watched{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, -1);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            // A descriptor someone left non-blocking: wait until it takes more.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT)) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool flush_results(result_buffer& buffer) {
    const bool written = write_all(buffer.fd, buffer.data, buffer.size);
    buffer.size = 0;
    return written;
}

bool append_result_line(result_buffer& buffer, double balance) {
    if (sizeof buffer.data - buffer.size < max_balance_text + 1 && !flush_results(buffer))
        return false;
    char* line = buffer.data + buffer.size;
    const std::size_t length = format_balance(balance, line);
    line[length] = '\n';
    buffer.size += length + 1;
    return true;
}

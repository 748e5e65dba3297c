// SPDX-License-Identifier: Apache-2.0
#include "filter/descriptor_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace loan_balance {
namespace {

// After a failed read or write: true when trying again can succeed. A signal
// interrupted the call, or the descriptor is non-blocking and not ready yet,
// in which case this blocks until it is.
bool worth_retrying(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd watched{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, -1);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

std::size_t read_some(int fd, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (!worth_retrying(fd, POLLIN)) return 0;
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (!worth_retrying(fd, POLLOUT)) return false;
            continue;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace loan_balance

// SPDX-License-Identifier: Apache-2.0
#include "filter/descriptor_io.h"

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace loan_balance {
namespace {

// ReadFile and WriteFile count in 32 bits, and consoles refuse writes much
// larger than this.
constexpr std::size_t largest_chunk = 1 << 15;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }  // NOLINT: the CRT's own cast

}  // namespace

// The handle is read as it is, in binary: no text mode turns "\r\n" into
// "\n" or stops at a Ctrl-Z.
std::size_t read_some(int fd, unsigned char* buffer, std::size_t capacity) {
    const HANDLE handle = handle_of(fd);
    DWORD got = 0;
    if (handle == INVALID_HANDLE_VALUE ||
        ReadFile(handle, buffer, static_cast<DWORD>(std::min(capacity, largest_chunk)), &got, nullptr) == 0)
        return 0;
    return got;
}

// Windows has no SIGPIPE: a reader gone is a failed write, as on Unix with
// SIGPIPE ignored.
bool write_all(int fd, const char* data, std::size_t size) {
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return false;
    while (size > 0) {
        DWORD written = 0;
        if (WriteFile(handle, data, static_cast<DWORD>(std::min(size, largest_chunk)), &written, nullptr) == 0 ||
            written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace loan_balance

#else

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

#endif

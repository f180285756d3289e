// Shared pieces of the transport message; see rpc_wire.h.
#include "rpc_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Byte-level helpers for the transport: big-endian lengths, bounded texts and counted system calls
// on a descriptor. The read, write and wait wrappers raise a process-wide atomic counter before
// the call and leave errno to their caller. On top of them, readable_within and
// read_while_arriving collect loose bytes with a time limit on each wait, and the error-text and
// peer-text readers use these to extend what was already buffered.
void rpc_put_be32(unsigned char *out, std::uint32_t value) noexcept
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// Each byte is widened to 32 bits before its shift, since a byte of 0x80 or more shifted by 24
// would not fit an int. Bytes 00 00 01 02 give 258.
std::uint32_t rpc_get_be32(const unsigned char *in) noexcept
{
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

void rpc_copy_text(char *buffer, std::size_t size, const char *text) noexcept
{
    if (buffer == nullptr || size == 0)
        return;
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    // An empty string replaces a null text because memcpy needs a valid pointer even for zero
    // bytes.
    std::memcpy(buffer, text ? text : "", n);
    buffer[n] = '\0';
}

void rpc_format(char *buffer, std::size_t size, const char *format, ...) noexcept
{
    if (buffer == nullptr || size == 0)
        return;
    va_list ap;
    va_start(ap, format);
    if (std::vsnprintf(buffer, size, format, ap) < 0)
        buffer[0] = '\0';
    va_end(ap);
}

const char *rpc_errno_text(int err, char *out) noexcept
{
    // The GNU strerror_r may return a static text instead of filling out.
    const char *text = strerror_r(err, out, RPC_ERRNO_TEXT_SIZE);
    if (text != out)
        rpc_copy_text(out, RPC_ERRNO_TEXT_SIZE, text);
    return out;
}

bool rpc_is_socket(int fd) noexcept
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

namespace {

// Connections of an application's threads count here at once.
std::atomic<long> reads_made{0};
std::atomic<long> writes_made{0};
std::atomic<long> waits_made{0};

}  // namespace

RpcIoCounts test_rpc_io_counts() noexcept
{
    return RpcIoCounts{reads_made.load(), writes_made.load(), waits_made.load()};
}

void test_rpc_io_counts_reset() noexcept
{
    reads_made = 0;
    writes_made = 0;
    waits_made = 0;
}

long rpc_fd_read(int fd, bool socket, void *buffer, std::size_t n) noexcept
{
    // Counted before the call, so failed and interrupted reads count too; relaxed order is enough
    // for a plain total.
    reads_made.fetch_add(1, std::memory_order_relaxed);
    return socket ? recv(fd, buffer, n, 0) : read(fd, buffer, n);
}

long rpc_fd_write(int fd, bool socket, const void *bytes, std::size_t n) noexcept
{
    writes_made.fetch_add(1, std::memory_order_relaxed);
    return socket ? send(fd, bytes, n, MSG_NOSIGNAL) : write(fd, bytes, n);
}

int rpc_fd_wait(int fd, int ms) noexcept
{
    waits_made.fetch_add(1, std::memory_order_relaxed);
    pollfd p{fd, POLLIN, 0};
    // poll also returns a positive count for a hang-up or an error, which the read that follows
    // then reports.
    return poll(&p, 1, ms);
}

namespace {

// Waits up to ms for fd to be readable; false on a quiet wait or an error.
bool readable_within(int fd, int ms)
{
    for (;;) {
        int rc = rpc_fd_wait(fd, ms);
        // An interrupted wait starts over with the full ms.
        if (rc < 0 && errno == EINTR)
            continue;
        return rc > 0;
    }
}

// Reads what arrives, up to cap bytes, while each wait ends within ms;
// stops early once stop(byte) holds for a byte read. Returns the count.
template <typename Stop>
std::size_t read_while_arriving(int fd, bool socket, char *buffer, std::size_t cap, int ms,
                                Stop stop)
{
    std::size_t got = 0;
    while (got < cap && readable_within(fd, ms)) {
        long n = rpc_fd_read(fd, socket, buffer + got, cap - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bool done = false;
        // The whole chunk is kept even when stop holds in its middle, so the callers cut the text
        // themselves.
        for (long i = 0; i < n; ++i)
            done = done || stop(static_cast<unsigned char>(buffer[got + i]));
        got += static_cast<std::size_t>(n);
        if (done)
            break;
    }
    return got;
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::size_t rpc_read_error_text(int fd, bool socket, const unsigned char *ahead, std::size_t n,
                                char *text) noexcept
{
    std::size_t got = std::min(n, RPC_ERROR_TEXT_MAX);
    std::memcpy(text, ahead, got);
    // A NUL among the buffered bytes means the text is complete, so nothing more is read or waited
    // for.
    if (std::memchr(text, '\0', got) == nullptr)
        got += read_while_arriving(fd, socket, text + got, RPC_ERROR_TEXT_MAX - got, 1000,
                                   [](unsigned char c) { return c == '\0'; });
    text[got] = '\0';
    // Bytes behind the NUL may have arrived in the same read; strlen leaves them out of the
    // length.
    return std::strlen(text);
}

void rpc_read_peer_text(int fd, bool socket, const unsigned char *ahead, std::size_t n,
                        char *text) noexcept
{
    std::size_t got = std::min(n, RPC_PEER_TEXT_MAX);
    std::memcpy(text, ahead, got);
    bool cut = false;
    for (std::size_t i = 0; i < got; ++i)
        cut = cut || !printable(static_cast<unsigned char>(text[i]));
    // An unprintable byte already ends the text, so reading on would add nothing. Header bytes 00
    // 00 20 00 give an empty text at once; 48 54 54 50 ("HTTP") alone let up to 251 more bytes be
    // read.
    if (!cut)
        got += read_while_arriving(fd, socket, text + got, RPC_PEER_TEXT_MAX - got, 500,
                                   [](unsigned char c) { return !printable(c); });
    std::size_t k = 0;
    while (k < got && printable(static_cast<unsigned char>(text[k])))
        ++k;
    text[k] = '\0';
}

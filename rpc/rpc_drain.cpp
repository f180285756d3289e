// The bounded drain-and-close; see rpc_drain.h. Every read is a
// non-blocking one, so the same step serves a caller that waits on this
// socket alone and one (the listener) that waits on many.
#include "rpc_drain.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

constexpr long discard_chunk = 4096;

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ends(RpcDrain *d, RpcDrainEnd why)
{
    d->end = why;
    return true;
}

}  // namespace

RpcDrain rpc_drain_begin(int fd, RpcDrainLimits limits) noexcept
{
    RpcDrain d{fd, now_ms() + limits.time_ms, limits.bytes, 0, 0, RpcDrainEnd::draining};
    if (fd >= 0 && shutdown(fd, SHUT_WR) != 0)
        d.write_error = errno;
    return d;
}

bool rpc_drain_step(RpcDrain *d) noexcept
{
    if (d->end != RpcDrainEnd::draining)
        return true;
    if (d->fd < 0)
        return ends(d, RpcDrainEnd::failed);
    char discard[discard_chunk];
    for (;;) {
        // The bounds come before the read: a peer that floods meets the
        // byte bound, one that trickles meets the time bound.
        if (d->bytes_left <= 0)
            return ends(d, RpcDrainEnd::byte_bound);
        if (now_ms() >= d->deadline_ms)
            return ends(d, RpcDrainEnd::time_bound);
        const long want = d->bytes_left < discard_chunk ? d->bytes_left : discard_chunk;
        const ssize_t n = recv(d->fd, discard, static_cast<size_t>(want), MSG_DONTWAIT);
        if (n > 0) {
            d->drained += n;
            d->bytes_left -= n;
            continue;
        }
        if (n == 0)
            return ends(d, RpcDrainEnd::peer_closed);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        return ends(d, RpcDrainEnd::failed);
    }
}

int rpc_drain_wait_ms(const RpcDrain *d) noexcept
{
    const long long left = d->deadline_ms - now_ms();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void rpc_drain_close(RpcDrain *d) noexcept
{
    if (d->fd < 0)
        return;
    shutdown(d->fd, SHUT_RD);
    close(d->fd);
    d->fd = -1;
}

RpcDrain rpc_drain_and_close(int fd, RpcDrainLimits limits) noexcept
{
    if (fd < 0)
        return RpcDrain{-1, 0, 0, 0, 0, RpcDrainEnd::failed};
    RpcDrain d = rpc_drain_begin(fd, limits);
    while (!rpc_drain_step(&d)) {
        pollfd p{d.fd, POLLIN, 0};
        if (poll(&p, 1, rpc_drain_wait_ms(&d)) < 0 && errno != EINTR) {
            d.end = RpcDrainEnd::failed;
            break;
        }
    }
    rpc_drain_close(&d);
    return d;
}

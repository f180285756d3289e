// The buffered byte stream of a transport connection; see rpc_stream.h.
#include "rpc_stream.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <new>

#include "rpc_wire.h"

// Overwrites both buffer pointers without looking at them, so a stream that is already open must
// be closed first or its buffers leak.
bool rpc_stream_open(RpcStream *s, const RpcStreamIo *io, void *conn) noexcept
{
    s->io = io;
    s->conn = conn;
    s->send = new (std::nothrow) unsigned char[RPC_STREAM_SEND_SIZE];
    s->receive = new (std::nothrow) unsigned char[RPC_STREAM_RECEIVE_SIZE];
    // One allocation may have succeeded; the close skips the null pointer and frees the other.
    if (s->send == nullptr || s->receive == nullptr) {
        rpc_stream_close(s);
        return false;
    }
    s->queued = 0;
    s->start = s->end = 0;
    return true;
}

void rpc_stream_close(RpcStream *s) noexcept
{
    // The whole buffer is cleared, not just the queued part, because a flush resets the count and
    // leaves the sent bytes behind.
    if (s->send != nullptr)
        explicit_bzero(s->send, RPC_STREAM_SEND_SIZE);
    if (s->receive != nullptr)
        explicit_bzero(s->receive, RPC_STREAM_RECEIVE_SIZE);
    delete[] s->send;
    delete[] s->receive;
    s->send = s->receive = nullptr;
    s->queued = s->start = s->end = 0;
}

bool rpc_stream_has_room(const RpcStream *s, std::uint32_t max) noexcept
{
    // With 65000 bytes queued, 536 remain, so max may be at most 532. The sum is made in size_t,
    // so a large max does not wrap in 32 bits.
    return RPC_STREAM_SEND_SIZE - s->queued >= std::size_t{4} + max;
}

unsigned char *rpc_stream_room(RpcStream *s) noexcept { return s->send + s->queued + 4; }

void rpc_stream_queue(RpcStream *s, std::uint32_t len) noexcept
{
    rpc_put_be32(s->send + s->queued, len);
    // Until this step the message is not part of the queue: a flush would not send it, and
    // rpc_stream_room would return the same place again.
    s->queued += std::size_t{4} + len;
}

int rpc_stream_flush(RpcStream *s, long *last, std::size_t *total) noexcept
{
    *total = s->queued;
    *last = static_cast<long>(s->queued);
    std::size_t sent = 0;
    while (sent < s->queued) {
        // A write may take only part: if 600 of 1000 bytes go, the next round offers the 400 from
        // offset 600.
        const long r = s->io->write(s->conn, s->send + sent, s->queued - sent);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            *last = r;
            // A write that returned 0 sets no errno, so a stale value is cleared before the caller
            // words the failure.
            if (r == 0)
                errno = 0;
            // Part of a message may already have left, so sending the queue again from its start
            // would break the peer's framing.
            s->queued = 0;
            return -1;
        }
        sent += static_cast<std::size_t>(r);
    }
    s->queued = 0;
    return 0;
}

RpcRead rpc_stream_fill(RpcStream *s, std::size_t need) noexcept
{
    while (rpc_stream_buffered(s) < need) {
        // The room is counted from start, unread bytes included. With start 65400, end 65500 and
        // need 200, only 136 bytes lie behind start, so the 100 unread ones move to the front.
        if (RPC_STREAM_RECEIVE_SIZE - s->start < need) {
            const std::size_t n = rpc_stream_buffered(s);
            std::memmove(s->receive, s->receive + s->start, n);
            s->start = 0;
            s->end = n;
        }
        std::size_t got = 0;
        // Here end < start + need, which is within the buffer, so the read is asked for at least 1
        // byte.
        const RpcRead r = s->io->read(s->conn, s->receive + s->end, RPC_STREAM_RECEIVE_SIZE - s->end, &got);
        if (r != RpcRead::data)
            return r;
        s->end += got;
    }
    return RpcRead::data;
}

void rpc_stream_take(RpcStream *s, std::size_t n) noexcept
{
    s->start += n;
    if (s->start == s->end)
        s->start = s->end = 0;  // the next read starts at the front
}

RpcRead rpc_stream_copy_out(RpcStream *s, unsigned char *out, std::size_t n) noexcept
{
    for (std::size_t copied = 0; copied < n;) {
        if (rpc_stream_buffered(s) == 0) {
            // Asking for 1 byte returns after the first read that brings data, so n may exceed the
            // buffer.
            const RpcRead r = rpc_stream_fill(s, 1);
            if (r != RpcRead::data)
                return r;
        }
        const std::size_t piece = std::min(rpc_stream_buffered(s), n - copied);
        std::memcpy(out + copied, rpc_stream_peek(s), piece);
        rpc_stream_take(s, piece);
        copied += piece;
    }
    return RpcRead::data;
}

RpcRead rpc_stream_take_message(RpcStream *s, std::uint32_t len, const unsigned char **body) noexcept
{
    // Header and body are awaited together before anything is taken, so a failed read leaves the
    // header unread.
    const RpcRead r = rpc_stream_fill(s, std::size_t{4} + len);
    if (r != RpcRead::data)
        return r;
    *body = rpc_stream_peek(s) + 4;
    // Taking moves only the indices, which is why body stays valid after it.
    rpc_stream_take(s, std::size_t{4} + len);
    return RpcRead::data;
}

void rpc_stream_drop(RpcStream *s) noexcept { s->start = s->end = 0; }

void rpc_stream_wipe(RpcStream *s) noexcept
{
    if (s->send != nullptr)
        explicit_bzero(s->send + s->queued, RPC_STREAM_SEND_SIZE - s->queued);
    if (s->receive == nullptr)
        return;
    // The bytes before start include bodies handed out in place, so the wipe must wait until
    // nobody needs them.
    explicit_bzero(s->receive, s->start);
    explicit_bzero(s->receive + s->end, RPC_STREAM_RECEIVE_SIZE - s->end);
}

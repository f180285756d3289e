// The descriptor driver ("*TTY Driver"): transport messages over a
// descriptor that the caller already holds (the server's accepted
// connection). The driver never closes the descriptor; its owner does.
//
// Every wait for data, between messages and inside one, runs in rounds; with
// an idle limit a silent peer ends the receive with an empty message once the
// silent rounds add up to more than the limit, which is how a serving process
// gives up an idle client. On a blocking socket a round is the socket's
// receive time-out, so a read that finds data is the only system call; on
// other descriptors each read waits for a round of poll first. Bytes are
// buffered both ways by the connection's stream (rpc_stream.h).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>

#include "rpc_net.h"
#include "rpc_stream.h"
#include "rpc_wire.h"

namespace {

constexpr std::uint32_t tty_send_room = 5120;
constexpr const char *closed_by_peer = "Connection closed by peer";

int wait_round_ms = 5000;

struct TtyConn {
    char message[RPC_ERROR_TEXT_MAX + 1];
    RpcStream stream;
    int fd;
    bool socket;
    // A blocking socket waits in recv, its receive time-out set to the
    // round (the value it had is restored at the end); any other
    // descriptor waits in poll.
    bool timed;
    int round_set_ms;      // the round the socket's time-out holds now
    timeval owner_timeout;  // the socket's time-out before this driver
    long long idle_limit_ms;   // 0: none
    long long idle_counter_ms;
};

void set_message(TtyConn *c, const char *text) { rpc_copy_text(c->message, sizeof c->message, text); }

// A whole decimal number of seconds, or 0 (no limit) when the text is not one.
long long parse_idle_limit_ms(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    const char *end = text + std::strlen(text);
    for (const char *p = text; p < end; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    unsigned long long secs = 0;
    auto [ptr, ec] = std::from_chars(text, end, secs);
    constexpr unsigned long long max_secs = LLONG_MAX / 1000;
    if (ec == std::errc::result_out_of_range || secs > max_secs)
        secs = max_secs;
    return static_cast<long long>(secs) * 1000;
}

// One silent round has passed; true once the silence is over the limit.
bool silent_round(TtyConn *c)
{
    if (c->idle_limit_ms <= 0)
        return false;
    c->idle_counter_ms += wait_round_ms;
    return c->idle_counter_ms > c->idle_limit_ms;
}

// Sets the socket's receive time-out to the current round when it differs;
// a socket that refuses it waits in poll from then on.
void set_round(TtyConn *c)
{
    if (c->round_set_ms == wait_round_ms)
        return;
    timeval tv{wait_round_ms / 1000, (wait_round_ms % 1000) * 1000};
    if (setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0)
        c->round_set_ms = wait_round_ms;
    else
        c->timed = false;
}

// The raw read: one recv that waits a round at a time (a blocking socket),
// or a poll of a round before each read (any other descriptor).
RpcRead tty_read(void *conn, void *buffer, std::size_t n, std::size_t *got)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    for (;;) {
        if (c->timed)
            set_round(c);
        if (!c->timed) {
            const int rc = rpc_fd_wait(c->fd, wait_round_ms);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0)
                return RpcRead::error;
            if (rc == 0) {
                if (silent_round(c))
                    return RpcRead::idle;
                continue;
            }
        }
        const long r = rpc_fd_read(c->fd, c->socket, buffer, n);
        if (r > 0) {
            c->idle_counter_ms = 0;
            *got = static_cast<std::size_t>(r);
            return RpcRead::data;
        }
        if (r == 0)
            return RpcRead::end;
        if (errno == EINTR)
            continue;
        if (c->timed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (silent_round(c))
                return RpcRead::idle;
            continue;
        }
        return RpcRead::error;
    }
}

long tty_write(void *conn, const void *bytes, std::size_t n)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    return rpc_fd_write(c->fd, c->socket, bytes, n);
}

constexpr RpcStreamIo tty_io = {tty_write, tty_read};

int tty_connect(void **out, int /*server*/, const char *const *options, int descriptor)
{
    TtyConn *c = new (std::nothrow) TtyConn{};
    if (c != nullptr && !rpc_stream_open(&c->stream, &tty_io, c)) {
        delete c;
        c = nullptr;
    }
    *out = c;
    if (c == nullptr)
        return 1;
    c->fd = descriptor;
    c->socket = rpc_is_socket(descriptor);
    if (c->socket) {
        // Not every socket is TCP (a socketpair is not); then it stays as it is.
        int on = 1;
        setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int flags = fcntl(descriptor, F_GETFL);
        socklen_t len = sizeof c->owner_timeout;
        c->timed = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
                   getsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &c->owner_timeout, &len) == 0;
    }
    c->idle_limit_ms = parse_idle_limit_ms(options ? options[RPC_OPT_IDLE_TIMEOUT] : nullptr);
    return 0;
}

int tty_disconnect(void *conn)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    if (c->round_set_ms != 0)
        setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &c->owner_timeout, sizeof c->owner_timeout);
    rpc_stream_close(&c->stream);
    delete c;
    return 0;
}

int tty_flush(void *conn)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    char err[RPC_ERRNO_TEXT_SIZE];
    long last = 0;
    std::size_t total = 0;
    if (rpc_stream_flush(&c->stream, &last, &total) == 0)
        return 0;
    const int e = last < 0 ? errno : 0;
    if (e == EPIPE || e == ECONNRESET)
        set_message(c, closed_by_peer);
    else
        rpc_format(c->message, sizeof c->message, "Failed to write data \nsend(len=%zu)=%ld- errno=%d(%s)\n",
                   total, last, e, rpc_errno_text(e, err));
    return 1;
}

int tty_send(void *conn, const void *bytes, std::uint32_t len)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    char err[RPC_ERRNO_TEXT_SIZE];
    c->message[0] = '\0';
    if (len > tty_send_room) {
        rpc_format(c->message, sizeof c->message,
                   "Failed to write data \nsend(len=%u)=%d- errno=%d(%s)\n", len + 4, -1,
                   EMSGSIZE, rpc_errno_text(EMSGSIZE, err));
        return 1;
    }
    if (!rpc_stream_has_room(&c->stream, len) && tty_flush(c) != 0)
        return 1;
    if (len > 0)
        std::memcpy(rpc_stream_room(&c->stream), bytes, len);
    rpc_stream_queue(&c->stream, len);
    return tty_flush(c);
}

// Reads up to a whole header. 0 with *announced, the header still buffered;
// else 1 with the message (empty for the idle limit), the error text of an
// error message, or the too-big text; whatever was buffered is dropped then.
int take_header(TtyConn *c, std::uint32_t size, std::uint32_t *announced, std::uint32_t *len)
{
    RpcStream *s = &c->stream;
    const RpcRead h = rpc_stream_fill(s, 4);
    if (h == RpcRead::idle) {
        c->message[0] = '\0';
        return 1;
    }
    if (h != RpcRead::data) {
        const std::size_t got = rpc_stream_buffered(s);
        if (got == 0 && (h == RpcRead::end || errno == ECONNRESET))
            set_message(c, closed_by_peer);
        else
            rpc_format(c->message, sizeof c->message,
                       "Failed to read data \n recv(..,4,...)=%d - short read",
                       h == RpcRead::end ? static_cast<int>(got) : -1);
        return 1;
    }
    *announced = rpc_get_be32(rpc_stream_peek(s));
    if (*announced == RPC_ERROR_LENGTH) {
        *len = static_cast<std::uint32_t>(
            rpc_read_error_text(c->fd, c->socket, rpc_stream_peek(s) + 4, rpc_stream_buffered(s) - 4, c->message));
        rpc_stream_drop(s);
        return 1;
    }
    if (*announced > size) {
        char peer[RPC_PEER_TEXT_MAX + 1];
        rpc_read_peer_text(c->fd, c->socket, rpc_stream_peek(s), rpc_stream_buffered(s), peer);
        rpc_stream_drop(s);
        rpc_format(c->message, sizeof c->message,
                   "Failed to receive data \nPacket (size=%x) too big for buffer (size=%d) (%s)\n",
                   *announced, static_cast<int>(size > INT_MAX ? INT_MAX : size), peer);
        return 1;
    }
    return 0;
}

// The message text of a body that could not be read whole.
int body_failed(TtyConn *c, RpcRead r, std::uint32_t announced)
{
    char err[RPC_ERRNO_TEXT_SIZE];
    if (r == RpcRead::idle)
        c->message[0] = '\0';
    else
        rpc_format(c->message, sizeof c->message, "Failed to receive data \nrecv(len=%u)\n- %s\n",
                   announced, r == RpcRead::end ? "end of data" : rpc_errno_text(errno, err));
    return 1;
}

int tty_receive(void *conn, void *buffer, std::uint32_t size, std::uint32_t *len)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    RpcStream *s = &c->stream;
    c->message[0] = '\0';
    *len = 0;
    std::uint32_t announced = 0;
    if (take_header(c, size, &announced, len) != 0)
        return 1;
    rpc_stream_take(s, 4);
    const RpcRead r = rpc_stream_copy_out(s, static_cast<unsigned char *>(buffer), announced);
    if (r != RpcRead::data)
        return body_failed(c, r, announced);
    *len = announced;
    return 0;
}

int tty_next(void *conn, std::uint32_t size, const unsigned char **bytes, std::uint32_t *len)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    RpcStream *s = &c->stream;
    c->message[0] = '\0';
    *len = 0;
    *bytes = nullptr;
    std::uint32_t announced = 0;
    if (take_header(c, std::min<std::uint32_t>(size, RPC_STREAM_RECEIVE_SIZE - 4), &announced, len) != 0)
        return 1;
    const RpcRead r = rpc_stream_take_message(s, announced, bytes);
    if (r != RpcRead::data)
        return body_failed(c, r, announced);
    *len = announced;
    return 0;
}

RpcStream *tty_stream(void *conn) { return &static_cast<TtyConn *>(conn)->stream; }

const char *tty_error(void *conn)
{
    return conn ? static_cast<TtyConn *>(conn)->message : "no message";
}

int tty_terminate() { return 0; }

int tty_descriptor(void *conn)
{
    return conn ? static_cast<TtyConn *>(conn)->fd : -1;
}

}  // namespace

void rpc_tty_set_wait_round(int ms) noexcept
{
    wait_round_ms = ms > 0 ? ms : 5000;
}

int rpc_tty_driver_init(RpcDriver *self)
{
    self->description = "SYSV TTY interface";
    self->terminate = tty_terminate;
    self->connect = tty_connect;
    self->disconnect = tty_disconnect;
    self->send = tty_send;
    self->receive = tty_receive;
    self->error = tty_error;
    self->descriptor = tty_descriptor;
    self->stream = tty_stream;
    self->flush = tty_flush;
    self->next = tty_next;
    return 0;
}

// The descriptor driver ("*TTY Driver"): transport messages over a
// descriptor that the caller already holds (the server's accepted
// connection). The driver never closes the descriptor; its owner does.
//
// Every wait for data, between messages and inside one, runs in rounds; with
// an idle limit a silent peer ends the receive with an empty message once the
// silent rounds add up to more than the limit, which is how a serving process
// gives up an idle client.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>

#include "rpc_net.h"
#include "rpc_wire.h"

namespace {

constexpr std::uint32_t tty_send_room = 5120;
constexpr const char *closed_by_peer = "Connection closed by peer";

int wait_round_ms = 5000;

struct TtyConn {
    char message[RPC_ERROR_TEXT_MAX + 1];
    unsigned char send_buffer[4 + tty_send_room];
    int fd;
    bool socket;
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

enum class Got { all, end, error, idle };

// Waits for data in rounds. Returns Got::all when data (or an end) is there.
Got wait_for_data(TtyConn *c)
{
    pollfd p{c->fd, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, wait_round_ms);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return Got::error;
        if (rc > 0) {
            c->idle_counter_ms = 0;
            return Got::all;
        }
        if (c->idle_limit_ms > 0) {
            c->idle_counter_ms += wait_round_ms;
            if (c->idle_counter_ms > c->idle_limit_ms)
                return Got::idle;
        }
    }
}

// Reads exactly n bytes, never asking for more than are still missing.
// *got counts what arrived; errno is kept for Got::error.
Got read_exact(TtyConn *c, unsigned char *buffer, std::uint32_t n, std::uint32_t *got)
{
    *got = 0;
    while (*got < n) {
        Got w = wait_for_data(c);
        if (w != Got::all)
            return w;
        long r = rpc_fd_read(c->fd, c->socket, buffer + *got, n - *got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            return Got::end;
        if (r < 0)
            return Got::error;
        *got += static_cast<std::uint32_t>(r);
    }
    return Got::all;
}

int tty_connect(void **out, int /*server*/, const char *const *options, int descriptor)
{
    TtyConn *c = new (std::nothrow) TtyConn{};
    *out = c;
    if (c == nullptr)
        return 1;
    c->fd = descriptor;
    c->socket = rpc_is_socket(descriptor);
    if (c->socket) {
        // Not every socket is TCP (a socketpair is not); then it stays as it is.
        int on = 1;
        setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    c->idle_limit_ms = parse_idle_limit_ms(options ? options[RPC_OPT_IDLE_TIMEOUT] : nullptr);
    return 0;
}

int tty_disconnect(void *conn)
{
    delete static_cast<TtyConn *>(conn);
    return 0;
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
    rpc_put_be32(c->send_buffer, len);
    if (len > 0)
        std::memcpy(c->send_buffer + 4, bytes, len);
    const std::uint32_t total = len + 4;
    std::uint32_t sent = 0;
    while (sent < total) {
        long r = rpc_fd_write(c->fd, c->socket, c->send_buffer + sent, total - sent);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            set_message(c, closed_by_peer);
            return 1;
        }
        if (r <= 0) {
            int e = r < 0 ? errno : 0;
            rpc_format(c->message, sizeof c->message,
                       "Failed to write data \nsend(len=%u)=%ld- errno=%d(%s)\n", total, r, e,
                       rpc_errno_text(e, err));
            return 1;
        }
        sent += static_cast<std::uint32_t>(r);
    }
    return 0;
}

int tty_receive(void *conn, void *buffer, std::uint32_t size, std::uint32_t *len)
{
    TtyConn *c = static_cast<TtyConn *>(conn);
    char err[RPC_ERRNO_TEXT_SIZE];
    c->message[0] = '\0';
    unsigned char header[4];
    std::uint32_t got = 0;
    *len = 0;

    Got h = read_exact(c, header, 4, &got);
    if (h == Got::idle) {
        c->message[0] = '\0';
        return 1;
    }
    if (h != Got::all) {
        if (got == 0 && (h == Got::end || errno == ECONNRESET))
            set_message(c, closed_by_peer);
        else
            rpc_format(c->message, sizeof c->message,
                       "Failed to read data \n recv(..,4,...)=%d - short read",
                       h == Got::end ? static_cast<int>(got) : -1);
        return 1;
    }

    std::uint32_t announced = rpc_get_be32(header);
    if (announced == RPC_ERROR_LENGTH) {
        *len = static_cast<std::uint32_t>(rpc_read_error_text(c->fd, c->socket, c->message));
        return 1;
    }
    if (announced > size) {
        char peer[RPC_PEER_TEXT_MAX + 1];
        rpc_read_peer_text(c->fd, c->socket, header, peer);
        rpc_format(c->message, sizeof c->message,
                   "Failed to receive data \nPacket (size=%x) too big for buffer (size=%d) (%s)\n",
                   announced, static_cast<int>(size > INT_MAX ? INT_MAX : size), peer);
        return 1;
    }

    Got b = read_exact(c, static_cast<unsigned char *>(buffer), announced, &got);
    if (b == Got::idle) {
        c->message[0] = '\0';
        return 1;
    }
    if (b != Got::all) {
        rpc_format(c->message, sizeof c->message, "Failed to receive data \nrecv(len=%u)\n- %s\n",
                   announced, b == Got::end ? "end of data" : rpc_errno_text(errno, err));
        return 1;
    }
    *len = announced;
    return 0;
}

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
    return 0;
}

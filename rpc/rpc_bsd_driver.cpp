// The TCP driver ("*BSD Driver"): makes its own TCP connection (a client) or
// listens for one connection (a server started to listen by itself), and
// moves transport messages over it.
//
// The client side runs inside applications, so the connect time-out is a
// non-blocking connect bounded by poll, never SIGALRM, and every send uses
// MSG_NOSIGNAL so that a vanished peer is an error, never a SIGPIPE. Bytes
// are buffered both ways by the connection's stream (rpc_stream.h); a read
// blocks in recv, bounded only by the receive time-out option.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rpc_drain.h"
#include "rpc_net.h"
#include "rpc_stream.h"
#include "rpc_wire.h"

namespace {

constexpr std::uint32_t bsd_send_room = 5108;  // length and bytes together
constexpr const char *closed_by_peer = "Connection closed by peer";
constexpr int default_attempts = 5;
constexpr int default_buffer = 16384;
constexpr int listen_backlog = 5;

struct BsdConn {
    int sock;
    int want_rcvbuf;
    int want_sndbuf;
    char message[RPC_NET_MSG_SIZE];
    int server;
    int connected;
    RpcStream stream;
};

void set_message(BsdConn *c, const char *text) { rpc_copy_text(c->message, sizeof c->message, text); }

// The decimal value of an option text (its leading number, 0 when none),
// clamped to int; dflt when the option is absent.
int option_value(const char *const *options, int slot, int dflt)
{
    const char *text = options ? options[slot] : nullptr;
    if (text == nullptr)
        return dflt;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// A whole decimal port number 0..65535, or -1.
long parse_port(const char *text)
{
    const char *end = text + std::strlen(text);
    unsigned long port = 0;
    auto [ptr, ec] = std::from_chars(text, end, port);
    if (text == end || ec != std::errc{} || ptr != end || port > 65535)
        return -1;
    return static_cast<long>(port);
}

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left before deadline (-1: no deadline), never below 0.
int remaining_ms(long long deadline)
{
    if (deadline < 0)
        return -1;
    long long left = deadline - now_ms();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Raises one buffer size; only ever raises. 1 with a message on failure;
// a different value read back only leaves a message.
int raise_buffer(BsdConn *c, int option, int wanted)
{
    const char *which = option == SO_SNDBUF ? "send" : "receive";
    char err[RPC_ERRNO_TEXT_SIZE];
    int current = 0;
    socklen_t len = sizeof current;
    if (getsockopt(c->sock, SOL_SOCKET, option, &current, &len) != 0) {
        rpc_format(c->message, sizeof c->message, "Failed to obtain socket %s buffer size\n- %s\n",
                   which, rpc_errno_text(errno, err));
        return 1;
    }
    if (wanted <= 0 || wanted <= current)
        return 0;
    if (setsockopt(c->sock, SOL_SOCKET, option, &wanted, sizeof wanted) != 0) {
        rpc_format(c->message, sizeof c->message,
                   "Failed to increase %s socket buffer size to %d\n- %s\n", which, wanted,
                   rpc_errno_text(errno, err));
        return 1;
    }
    int readback = 0;
    len = sizeof readback;
    if (getsockopt(c->sock, SOL_SOCKET, option, &readback, &len) != 0) {
        rpc_format(c->message, sizeof c->message, "Failed to check socket %s buffer size\n- %s\n",
                   which, rpc_errno_text(errno, err));
        return 1;
    }
    if (readback != wanted)
        rpc_format(c->message, sizeof c->message,
                   "Reported socket %s buffer size (%d) is not what was set (%d)\n", which,
                   readback, wanted);
    return 0;
}

// Applies a whole-second time-out when it is a positive number of seconds
// and the current value can be read.
void apply_timeout(int sock, int option, int seconds)
{
    if (seconds <= 0)
        return;
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(sock, SOL_SOCKET, option, &tv, &len) != 0)
        return;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv);
}

void close_socket(BsdConn *c)
{
    if (c->sock >= 0)
        close(c->sock);
    c->sock = -1;
}

RpcRead bsd_read(void *conn, void *buffer, std::size_t n, std::size_t *got)
{
    BsdConn *c = static_cast<BsdConn *>(conn);
    for (;;) {
        const long r = rpc_fd_read(c->sock, true, buffer, n);
        if (r > 0) {
            *got = static_cast<std::size_t>(r);
            return RpcRead::data;
        }
        if (r == 0)
            return RpcRead::end;
        if (errno != EINTR)
            return RpcRead::error;
    }
}

long bsd_write(void *conn, const void *bytes, std::size_t n)
{
    return rpc_fd_write(static_cast<BsdConn *>(conn)->sock, true, bytes, n);
}

constexpr RpcStreamIo bsd_io = {bsd_write, bsd_read};

// Creates and sets up the socket. 1 with the message on failure (socket closed).
int setup_socket(BsdConn *c, const char *const *options)
{
    char err[RPC_ERRNO_TEXT_SIZE];
    c->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->sock < 0) {
        rpc_format(c->message, sizeof c->message,
                   "Failed to create socket \nsocket(AF_INET, SOCKSTREAM,..)=%d\n- %s\n,\n", c->sock,
                   rpc_errno_text(errno, err));
        c->sock = -1;
        return 1;
    }
    int on = 1;
    if (setsockopt(c->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        rpc_format(c->message, sizeof c->message, "Failed to set TCP_NODELAY\n- %s\n",
                   rpc_errno_text(errno, err));
        close_socket(c);
        return 1;
    }
    c->want_rcvbuf = option_value(options, RPC_OPT_RCVBUF, default_buffer);
    if (c->want_rcvbuf < 0)
        c->want_rcvbuf = default_buffer;
    c->want_sndbuf = option_value(options, RPC_OPT_SNDBUF, default_buffer);
    if (c->want_sndbuf < 0)
        c->want_sndbuf = default_buffer;
    if (raise_buffer(c, SO_SNDBUF, c->want_sndbuf) != 0 ||
        raise_buffer(c, SO_RCVBUF, c->want_rcvbuf) != 0) {
        close_socket(c);
        return 1;
    }
    // The receive low-water mark (option 1) is read but never applied: on
    // Linux a reader sleeping in recv is only woken once the mark's worth of
    // bytes is queued, so any mark above the size of a short message stalls
    // every small reply until an unrelated wake-up.
    apply_timeout(c->sock, SO_RCVTIMEO, option_value(options, RPC_OPT_RCVTIMEO, 0));
    apply_timeout(c->sock, SO_SNDTIMEO, option_value(options, RPC_OPT_SNDTIMEO, 0));
    return 0;
}

// The host as an IPv4 address: a dotted numeric address is used as it is;
// anything else is looked up by name. 1 with the message on failure.
int resolve_host(BsdConn *c, const char *host, in_addr *out)
{
    bool dotted = host[0] != '\0' && std::strchr(host, '.') != nullptr &&
                  std::strspn(host, "0123456789.") == std::strlen(host);
    if (dotted && inet_aton(host, out) != 0)
        return 0;
    hostent *he = gethostbyname(host);
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr) {
        int herr = he == nullptr ? h_errno : NO_ADDRESS;
        rpc_format(c->message, sizeof c->message,
                   "Failed to get hostname %s \ngethostbyname(), h_error=%d\n- %s", host, herr,
                   hstrerror(herr));
        return 1;
    }
    std::memcpy(out, he->h_addr_list[0], sizeof *out);
    return 0;
}

enum class Attempt { connected, refused, timed_out, failed };

// One connect bounded by the deadline. For Attempt::failed, *err is errno.
Attempt connect_once(int sock, const sockaddr_in &addr, long long deadline, int *err)
{
    int flags = fcntl(sock, F_GETFL);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    Attempt result = Attempt::connected;
    *err = 0;
    if (connect(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        *err = errno;
        if (*err == EINPROGRESS || *err == EINTR) {
            pollfd p{sock, POLLOUT, 0};
            for (;;) {
                int rc = poll(&p, 1, remaining_ms(deadline));
                if (rc < 0 && errno == EINTR)
                    continue;
                if (rc == 0) {
                    *err = ETIMEDOUT;
                    result = Attempt::timed_out;
                } else if (rc < 0) {
                    *err = errno;
                } else {
                    socklen_t len = sizeof *err;
                    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, err, &len) != 0)
                        *err = errno;
                }
                break;
            }
        }
        if (result != Attempt::timed_out)
            result = *err == 0 ? Attempt::connected
                               : *err == ECONNREFUSED ? Attempt::refused : Attempt::failed;
    }
    fcntl(sock, F_SETFL, flags);
    return result;
}

// Waits ms, cut short by the deadline. False when it was cut short.
bool pause_before_retry(int ms, long long deadline)
{
    long long until = now_ms() + ms;
    bool cut = deadline >= 0 && deadline < until;
    if (cut)
        until = deadline;
    for (long long left; (left = until - now_ms()) > 0;)
        poll(nullptr, 0, static_cast<int>(left));
    return !cut;
}

int connect_client(BsdConn *c, const char *const *options, const char *host, long port)
{
    char err[RPC_ERRNO_TEXT_SIZE];
    int attempts = option_value(options, RPC_OPT_ATTEMPTS, default_attempts);
    if (attempts < 0)
        attempts = default_attempts;
    int timeout_s = option_value(options, RPC_OPT_CONNECT_TIMEOUT, 0);
    long long deadline = timeout_s > 0 ? now_ms() + static_cast<long long>(timeout_s) * 1000 : -1;

    if (host == nullptr) {
        set_message(c, "Missing Host\n");
        return 1;
    }
    long made = 0;
    for (;;) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (resolve_host(c, host, &addr.sin_addr) != 0)
            return 1;
        int e = 0;
        Attempt a = connect_once(c->sock, addr, deadline, &e);
        if (a == Attempt::connected) {
            c->connected = 1;
            return 0;
        }
        if (a == Attempt::timed_out) {
            set_message(c, "Connection attempt timed out\n");
            return 1;
        }
        if (a == Attempt::failed) {
            rpc_format(c->message, sizeof c->message, "Failed to connect, connect()=%d %s\n", -1,
                       rpc_errno_text(e, err));
            return 1;
        }
        ++made;
        if (!pause_before_retry(static_cast<int>(made * 100), deadline)) {
            set_message(c, "Connection attempt timed out\n");
            return 1;
        }
        if (made >= attempts) {
            rpc_format(c->message, sizeof c->message,
                       "Connection refused, connect(), after %ld attempt%s\n", made,
                       made > 1 ? "s" : "");
            return 1;
        }
        close_socket(c);
        if (setup_socket(c, options) != 0)
            return 1;
    }
}

// Listens on the port and accepts one connection, which replaces the
// listening socket. A given host (a numeric address) limits the listening
// address; without one every local address is listened on.
int connect_server(BsdConn *c, const char *host, long port)
{
    char err[RPC_ERRNO_TEXT_SIZE];
    int on = 1;
    setsockopt(c->sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (host != nullptr && inet_aton(host, &addr.sin_addr) == 0) {
        rpc_format(c->message, sizeof c->message, "Failed to bind socket \nbind()\n- %s\n",
                   rpc_errno_text(EINVAL, err));
        return 1;
    }
    if (bind(c->sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        rpc_format(c->message, sizeof c->message, "Failed to bind socket \nbind()\n- %s\n",
                   rpc_errno_text(errno, err));
        return 1;
    }
    if (listen(c->sock, listen_backlog) != 0) {
        rpc_format(c->message, sizeof c->message, "Failed to listen on port \nlisten()\n- %s\n",
                   rpc_errno_text(errno, err));
        return 1;
    }
    int accepted;
    do
        accepted = accept4(c->sock, nullptr, nullptr, SOCK_CLOEXEC);
    while (accepted < 0 && errno == EINTR);
    if (accepted < 0) {
        rpc_format(c->message, sizeof c->message,
                   "Failed to accept connection \naccept()\n- %s\n", rpc_errno_text(errno, err));
        return 1;
    }
    close(c->sock);
    c->sock = accepted;
    return 0;
}

int bsd_connect(void **out, int server, const char *const *options, int /*descriptor*/)
{
    BsdConn *c = new (std::nothrow) BsdConn{};
    if (c != nullptr && !rpc_stream_open(&c->stream, &bsd_io, c)) {
        delete c;
        c = nullptr;
    }
    *out = c;
    if (c == nullptr)
        return 1;
    c->sock = -1;
    c->server = server;
    if (setup_socket(c, options) != 0)
        return 1;
    const char *port_text = options ? options[RPC_OPT_PORT] : nullptr;
    if (port_text == nullptr) {
        set_message(c, "Missing Port\n");
        close_socket(c);
        return 1;
    }
    long port = parse_port(port_text);
    if (port < 0) {
        rpc_format(c->message, sizeof c->message, "Invalid Port %s\n", port_text);
        close_socket(c);
        return 1;
    }
    const char *host = options ? options[RPC_OPT_HOST] : nullptr;
    int rc = server ? connect_server(c, host, port) : connect_client(c, options, host, port);
    if (rc != 0)
        close_socket(c);
    return rc;
}

int bsd_disconnect(void *conn)
{
    BsdConn *c = static_cast<BsdConn *>(conn);
    // A client lets the server finish, so that nothing it still sends
    // turns into a reset, but only within the drain's bounds: the caller
    // is an application's disconnect.
    if (c->connected && c->sock >= 0) {
        rpc_drain_and_close(c->sock);
        c->sock = -1;
    }
    close_socket(c);
    rpc_stream_close(&c->stream);
    delete c;
    return 0;
}

int bsd_flush(void *conn)
{
    BsdConn *c = static_cast<BsdConn *>(conn);
    char err[RPC_ERRNO_TEXT_SIZE];
    long last = 0;
    std::size_t total = 0;
    if (rpc_stream_flush(&c->stream, &last, &total) == 0)
        return 0;
    const int e = last < 0 ? errno : EIO;
    if (e == EPIPE || e == ECONNRESET)
        set_message(c, closed_by_peer);
    else
        rpc_format(c->message, sizeof c->message, "Failed to send data \nsend(len=%zu)\n- %s\n", total,
                   rpc_errno_text(e, err));
    return 1;
}

int bsd_send(void *conn, const void *bytes, std::uint32_t len)
{
    BsdConn *c = static_cast<BsdConn *>(conn);
    char err[RPC_ERRNO_TEXT_SIZE];
    c->message[0] = '\0';
    if (len > bsd_send_room - 4) {
        rpc_format(c->message, sizeof c->message, "Failed to send data \nsend(len=%u)\n- %s\n",
                   len, rpc_errno_text(EMSGSIZE, err));
        return 1;
    }
    if (!rpc_stream_has_room(&c->stream, len) && bsd_flush(c) != 0)
        return 1;
    if (len > 0)
        std::memcpy(rpc_stream_room(&c->stream), bytes, len);
    rpc_stream_queue(&c->stream, len);
    return bsd_flush(c);
}

// Reads up to a whole header. 0 with *announced, the header still buffered;
// else 1 with the message: the header failure, the error text of an error
// message (the socket is closed then) or the too-big text; whatever was
// buffered is dropped then.
int take_header(BsdConn *c, std::uint32_t size, std::uint32_t *announced, std::uint32_t *len)
{
    RpcStream *s = &c->stream;
    char err[RPC_ERRNO_TEXT_SIZE];
    errno = 0;
    const RpcRead h = rpc_stream_fill(s, 4);
    if (h != RpcRead::data) {
        const int e = h == RpcRead::error ? errno : 0;
        if (rpc_stream_buffered(s) == 0 && (h == RpcRead::end || e == ECONNRESET))
            set_message(c, closed_by_peer);
        else
            rpc_format(c->message, sizeof c->message,
                       "Failed to receive packet header, recv()=%d - %s (errno=%d)", e != 0 ? -1 : 0,
                       e != 0 ? rpc_errno_text(e, err) : "end of data", e);
        return 1;
    }
    *announced = rpc_get_be32(rpc_stream_peek(s));
    if (*announced <= size)
        return 0;

    // What follows is not a message this buffer can hold; read only a
    // bounded amount of it.
    if (*announced == RPC_ERROR_LENGTH) {
        *len = static_cast<std::uint32_t>(
            rpc_read_error_text(c->sock, true, rpc_stream_peek(s) + 4, rpc_stream_buffered(s) - 4, c->message));
        rpc_stream_drop(s);
        shutdown(c->sock, SHUT_WR);
        close_socket(c);
        return 1;
    }
    char peer[RPC_PEER_TEXT_MAX + 1];
    rpc_read_peer_text(c->sock, true, rpc_stream_peek(s), rpc_stream_buffered(s), peer);
    rpc_stream_drop(s);
    rpc_format(c->message, sizeof c->message,
               "Failed to receive data \nPacket (size=%x) too big for buffer (size=%d) (%s)\n",
               *announced, static_cast<int>(size > INT_MAX ? INT_MAX : size), peer);
    return 1;
}

int body_failed(BsdConn *c, RpcRead r, std::uint32_t announced)
{
    char err[RPC_ERRNO_TEXT_SIZE];
    rpc_format(c->message, sizeof c->message, "Failed to receive data \nrecv(len=%u)\n- %s\n",
               announced, r == RpcRead::error ? rpc_errno_text(errno, err) : "end of data");
    return 1;
}

int bsd_receive(void *conn, void *buffer, std::uint32_t size, std::uint32_t *len)
{
    BsdConn *c = static_cast<BsdConn *>(conn);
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

int bsd_next(void *conn, std::uint32_t size, const unsigned char **bytes, std::uint32_t *len)
{
    BsdConn *c = static_cast<BsdConn *>(conn);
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

RpcStream *bsd_stream(void *conn) { return &static_cast<BsdConn *>(conn)->stream; }

const char *bsd_error(void *conn)
{
    return conn ? static_cast<BsdConn *>(conn)->message : "no message";
}

int bsd_terminate() { return 0; }

int bsd_descriptor(void *conn)
{
    return conn ? static_cast<BsdConn *>(conn)->sock : -1;
}

}  // namespace

int rpc_bsd_driver_init(RpcDriver *self)
{
    self->description = "BSD Sockets Interface";
    self->terminate = bsd_terminate;
    self->connect = bsd_connect;
    self->disconnect = bsd_disconnect;
    self->send = bsd_send;
    self->receive = bsd_receive;
    self->error = bsd_error;
    self->descriptor = bsd_descriptor;
    self->stream = bsd_stream;
    self->flush = bsd_flush;
    self->next = bsd_next;
    return 0;
}

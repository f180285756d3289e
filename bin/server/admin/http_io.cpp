/*
 * Wraps the poll, receive, send and close steps on a connection's socket so that interrupted calls
 * are repeated. Time limits are kept as end points on the monotonic clock, which changes of the
 * wall clock do not move. The discard loop is built from the wait and the receive, while closing
 * is left to the shared drain routine.
 */
#include "admin/http_io.h"

#include "admin/http_debug_log.h"
#include "admin/http_process.h"

#include "rpc_drain.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t discard_piece = 512;

}  // namespace

long long kivs_http_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int kivs_http_wait(int fd, int wait_ms, long long deadline_ms)
{
    // The end is fixed once, before the loop, so repeated interruptions cannot stretch the wait. A
    // negative wait counts as 0, which still polls once.
    long long end = kivs_http_now_ms() + (wait_ms < 0 ? 0 : wait_ms);
    if (deadline_ms > 0 && deadline_ms < end)
        end = deadline_ms;
    for (;;) {
        const long long left = end - kivs_http_now_ms();
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left));
        // poll also reports a hang-up or an error this way; the receive that follows then brings
        // the result.
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

ssize_t kivs_http_recv(int fd, char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0 || errno != EINTR)
            return n < 0 ? -1 : n;
    }
}

bool kivs_http_send(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

void kivs_http_close(int socket)
{
    if (socket < 0)
        return;
    kivs_http_log("Shutting down socket\n");
    const RpcDrain d = rpc_drain_and_close(socket, {HTTP_DRAIN_MS, HTTP_DRAIN_BYTES});
    if (d.write_error != 0)
        kivs_http_log("**shutdown(%d, SEND) failed with %d **\n", socket, d.write_error);
    if (d.drained > 0)
        kivs_http_log("read %ld bytes after request answered\n", d.drained);
}

void kivs_http_discard_request(int socket)
{
    const long long deadline = kivs_http_now_ms() + HTTP_DRAIN_MS;
    long left = HTTP_DRAIN_BYTES;
    char piece[discard_piece];
    // The deadline covers the whole loop, so a client that trickles bytes does not get a fresh
    // wait for each piece.
    while (left > 0 && kivs_http_wait(socket, HTTP_DRAIN_MS, deadline) == 1) {
        const ssize_t n = kivs_http_recv(socket, piece, sizeof piece);
        // The cast keeps the comparison signed: a failed receive (-1) counts as a short read
        // instead of a huge unsigned number.
        if (n < static_cast<ssize_t>(sizeof piece))
            return;
        left -= n;
    }
}

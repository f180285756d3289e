// The orderly close of a connection: see socket_shutdown.h. Draining what the
// peer still sends before the close keeps the close from turning into a
// reset that could lose the last reply on its way to the client.
#include "listener/socket_shutdown.h"

#include "reports/startup_log.h"

#include <cerrno>
#include <cstring>

#include <time.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

long monotonic_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void shutdown_socket(int socket)
{
    if (socket < 0)
        return;
    mtlog("shutdown_socket(%d)\n", socket);
    if (::shutdown(socket, SHUT_WR) != 0)
        mtlog("\tshutdown for write failed - %s\n", std::strerror(errno));
    // Each wait is bounded, and so is the whole drain: a peer that stays
    // silent without closing, or trickles bytes, cannot hold the process.
    constexpr int wait_ms = 1000;
    constexpr int max_rounds = 64;
    constexpr long drain_limit_ms = 2000;
    const long deadline = monotonic_ms() + drain_limit_ms;
    long total = 0;
    for (int round = 0; round < max_rounds; ++round) {
        const long left = deadline - monotonic_ms();
        if (left <= 0)
            break;
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left < wait_ms ? left : wait_ms));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char discard[1024];
        const ssize_t n = ::recv(socket, discard, sizeof discard, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    mtlog("\tdrained %ld bytes\n", total);
    ::shutdown(socket, SHUT_RD);
    ::close(socket);
    mtlog("\tsocket %d closed\n", socket);
}

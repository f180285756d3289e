// The orderly close of a client connection must end whatever the peer does:
// a peer that trickles bytes and never closes used to hold the serving
// process (or the listener's stop) for a minute.
#include "listener/socket_shutdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A peer process on the other end of a socket pair: writes one byte every
// interval (forever when count is negative), then closes.
pid_t peer(int fd, int count, int interval_ms)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; count < 0 || i < count; ++i) {
            if (write(fd, "x", 1) != 1)
                _exit(0);
            usleep(static_cast<useconds_t>(interval_ms) * 1000);
        }
        _exit(0);
    }
    close(fd);
    return pid;
}

double seconds_to_close(int count, int interval_ms)
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const pid_t pid = peer(sv[1], count, interval_ms);
    const auto start = std::chrono::steady_clock::now();
    shutdown_socket(sv[0]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1) << "the socket is closed";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return took.count();
}

}  // namespace

TEST(ShutdownSocket, APeerThatTricklesBytesForeverCannotHoldTheClose)
{
    EXPECT_LT(seconds_to_close(-1, 200), 10.0);
}

TEST(ShutdownSocket, APeerThatSendsALittleAndClosesIsDrainedAtOnce)
{
    EXPECT_LT(seconds_to_close(3, 10), 2.0);
}

TEST(ShutdownSocket, ANegativeSocketIsIgnored)
{
    shutdown_socket(-1);
}

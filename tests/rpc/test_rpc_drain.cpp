// The bounded drain-and-close against the peers that used to hold a close:
// one that trickles a byte every second and never closes, one that floods,
// and the ordinary one that answers our half-close with its own close.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "rpc_drain.h"
#include "rpc_test_util.h"

using namespace rpctest;

namespace {

int trickles_forever(int fd)
{
    while (send(fd, "x", 1, MSG_NOSIGNAL) == 1)
        sleep(1);
    return 0;
}

int floods(int fd)
{
    const std::string chunk(16384, 'f');
    while (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    return 0;
}

// Says its last words, reads until our end, then closes.
int answers_the_end(int fd)
{
    if (!write_all(fd, "last words", 10))
        return 2;
    char buf[64];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
    return 0;
}

struct PeerCase {
    const char *name;
    int (*peer)(int fd);
    RpcDrainEnd end;
    long min_ms, max_ms;  // how long the drain may take
    long drained;         // -1: whatever arrived
};

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1; }

TEST(RpcDrain, EveryPeerIsClosedWithinTheBoundsAndAnOrdinaryOneAtOnce)
{
    const long time_bound = RPC_DRAIN_TIME_MS;
    const PeerCase cases[] = {
        {"a byte every second", trickles_forever, RpcDrainEnd::time_bound, time_bound, time_bound + 1000, -1},
        {"a flood", floods, RpcDrainEnd::byte_bound, 0, time_bound, RPC_DRAIN_BYTES},
        {"closes when it sees our end", answers_the_end, RpcDrainEnd::peer_closed, 0, 1000, 10},
    };
    for (const PeerCase &pc : cases) {
        SCOPED_TRACE(pc.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const pid_t pid = fork_peer([&] {
            close(sv[0]);
            return pc.peer(sv[1]);
        });
        close(sv[1]);
        usleep(100 * 1000);  // the peer is under way
        const long long start = now_ms();
        const RpcDrain d = rpc_drain_and_close(sv[0]);
        const long long took = now_ms() - start;
        EXPECT_EQ(d.end, pc.end);
        EXPECT_GE(took, pc.min_ms);
        EXPECT_LT(took, pc.max_ms);
        if (pc.drained >= 0) {
            EXPECT_EQ(d.drained, pc.drained);
        }
        EXPECT_EQ(d.fd, -1);
        EXPECT_TRUE(is_closed(sv[0]));
        if (pc.end == RpcDrainEnd::peer_closed) {
            EXPECT_EQ(wait_peer(pid), 0) << "the peer saw our end";
        }
        kill(pid, SIGKILL);
        wait_peer(pid);
    }
}

// The step the listener uses while it waits on many sockets: it never
// waits itself, counts what it throws away and ends at the peer's close or
// a bound.
TEST(RpcDrain, AStepNeverWaitsAndEndsAtTheFirstBoundOrTheClose)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    RpcDrain d = rpc_drain_begin(sv[0], RpcDrainLimits{60000, 10});
    EXPECT_EQ(d.write_error, 0);
    char c;
    EXPECT_EQ(recv(sv[1], &c, 1, MSG_DONTWAIT), 0) << "the peer sees our half-close";

    const long long start = now_ms();
    EXPECT_FALSE(rpc_drain_step(&d)) << "nothing sent yet";
    EXPECT_LT(now_ms() - start, 500);
    EXPECT_GT(rpc_drain_wait_ms(&d), 50000);
    ASSERT_TRUE(write_all(sv[1], "12345", 5));
    EXPECT_FALSE(rpc_drain_step(&d));
    EXPECT_EQ(d.drained, 5);
    EXPECT_EQ(d.end, RpcDrainEnd::draining);
    ASSERT_TRUE(write_all(sv[1], "6789abcdef", 10));
    EXPECT_TRUE(rpc_drain_step(&d));
    EXPECT_EQ(d.end, RpcDrainEnd::byte_bound);
    EXPECT_EQ(d.drained, 10);
    EXPECT_TRUE(rpc_drain_step(&d)) << "an ended drain stays ended";
    rpc_drain_close(&d);
    EXPECT_EQ(d.fd, -1);
    EXPECT_TRUE(is_closed(sv[0]));
    close(sv[1]);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    d = rpc_drain_begin(sv[0], RpcDrainLimits{60000, 100});
    ASSERT_TRUE(write_all(sv[1], "bye", 3));
    close(sv[1]);
    EXPECT_TRUE(rpc_drain_step(&d));
    EXPECT_EQ(d.end, RpcDrainEnd::peer_closed);
    EXPECT_EQ(d.drained, 3);
    rpc_drain_close(&d);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    d = rpc_drain_begin(sv[0], RpcDrainLimits{0, 100});
    EXPECT_TRUE(rpc_drain_step(&d));
    EXPECT_EQ(d.end, RpcDrainEnd::time_bound);
    EXPECT_EQ(rpc_drain_wait_ms(&d), 0);
    rpc_drain_close(&d);
    close(sv[1]);
}

TEST(RpcDrain, ANegativeSocketDoesNothing)
{
    const RpcDrain d = rpc_drain_and_close(-1);
    EXPECT_EQ(d.end, RpcDrainEnd::failed);
    EXPECT_EQ(d.drained, 0);
}

}  // namespace

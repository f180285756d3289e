// The system calls of one call over loopback TCP, counted on both sides by
// the transport's counting seam: each message leaves in one write (whole
// buffers when it is larger than the send buffer, never frame by frame),
// reads take what has arrived rather than a frame at a time, and a read
// that can be satisfied is never preceded by a wait.
#include <poll.h>

#include "rpc_call_test_util.h"
#include "rpc_stream.h"
#include "rpc_wire.h"

using namespace rpctest;

namespace {

// The counts of a serving process from after its negotiation to the end of
// its loop (which ends with the read that finds the client gone).
struct ServerCounts {
    RpcIoCounts io;
    int code;
};

pid_t start_counting_server(int listen_fd, int report_fd)
{
    return fork_peer([listen_fd, report_fd] {
        const int fd = accept(listen_fd, nullptr, nullptr);
        RpcHandle *h = RPCAllocHandle();
        rpc_test_set_compression(h, false);
        RPCInitialise(h, RPC_MODE_SERVER, fd);
        RPCExport(h, test_table().data());
        RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (RPCConnect(h, iface, 1, 0) != 0)
            return 2;
        test_rpc_io_counts_reset();
        RPCRun(h);
        const ServerCounts c{test_rpc_io_counts(), RPCReportError(h, nullptr)};
        return write_all(report_fd, &c, sizeof c) ? 0 : 3;
    });
}

struct CallCase {
    std::int32_t bytes;
    long max_writes;  // per side
    long max_reads;   // per side, not counting the server's last read
};

// The frames of a message of payload bytes and the most writes it may
// take: one per buffer that a flush fills with whole frames.
long most_writes(std::int64_t payload)
{
    const std::int64_t frames = (payload + RPC_FRAME_SIZE - 1) / RPC_FRAME_SIZE + 1;
    const std::int64_t per_buffer = static_cast<std::int64_t>(RPC_STREAM_SEND_SIZE) / (RPC_FRAME_SIZE + 4);
    return static_cast<long>((frames + per_buffer - 1) / per_buffer);
}

TEST(SystemCalls, OneWritePerMessageAndReadsAheadOfTheFramesOnBothSides)
{
    // A 32 KiB message is nine frames; two reads per frame was the old way.
    const CallCase cases[] = {
        {32768, 1, 8},
        {262144, most_writes(262144), 32},
    };
    for (const CallCase &cc : cases) {
        SCOPED_TRACE(cc.bytes);
        int port = 0;
        const int listen_fd = loopback_socket(1, &port);
        int report[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report), 0);
        const pid_t pid = start_counting_server(listen_fd, report[1]);
        close(report[1]);
        RpcHandle *client = connect_client(port, false);
        ASSERT_NE(client, nullptr);

        std::string in = pattern(static_cast<std::size_t>(cc.bytes));
        std::string out(in.size(), '\0');
        RpcArgDesc din{0, nullptr, cc.bytes, reinterpret_cast<std::uintptr_t>(in.data()), 0};
        RpcArgDesc dout{0, nullptr, cc.bytes, reinterpret_cast<std::uintptr_t>(out.data()), 0};
        RpcWord words[] = {w(&din), w(&dout)};
        test_rpc_io_counts_reset();
        ASSERT_EQ(RPCExec(client, "echo_block", 2, words), 0);
        const RpcIoCounts mine = test_rpc_io_counts();
        EXPECT_EQ(out, in);
        close_client(client);

        ServerCounts theirs{};
        ASSERT_TRUE(read_all(report[0], &theirs, sizeof theirs));
        EXPECT_EQ(wait_peer(pid), 0);
        EXPECT_EQ(theirs.code, RPC_TRANSPORT);
        std::printf("%d bytes each way: client %ld writes %ld reads %ld waits, server %ld writes %ld reads %ld waits\n",
                    cc.bytes, mine.writes, mine.reads, mine.waits, theirs.io.writes, theirs.io.reads,
                    theirs.io.waits);
        EXPECT_GE(mine.writes, 1);
        EXPECT_LE(mine.writes, cc.max_writes);
        EXPECT_GE(theirs.io.writes, 1);
        EXPECT_LE(theirs.io.writes, cc.max_writes);
        EXPECT_GE(mine.reads, 1);
        EXPECT_LE(mine.reads, cc.max_reads);
        EXPECT_LE(theirs.io.reads, cc.max_reads + 1);
        // Both sides block in the read itself: no wait comes before it.
        EXPECT_EQ(mine.waits, 0);
        EXPECT_EQ(theirs.io.waits, 0);
        close(report[0]);
        close(listen_fd);
    }
}

}  // namespace

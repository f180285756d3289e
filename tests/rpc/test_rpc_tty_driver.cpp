// The descriptor driver over a socketpair (and a pipe): the transport message
// on the wire, its bounds, the error message, a peer that leaves early, and
// the idle limit that ends a silent session.
#include <fcntl.h>
#include <signal.h>

#include <string>
#include <vector>

#include "rpc_net.h"
#include "rpc_test_util.h"

using namespace rpctest;

namespace {

// The driver number that open_conn hands to NETInitialise.
constexpr int tty_index = 0;

// One end of a socketpair driven by the descriptor driver; the other end is
// raw, for a test to play the peer.
class TtyDriver : public ::testing::Test {
protected:
    // fds[0] goes to the driver as conn, and fds[1] stays raw. Each ASSERT ends the set-up at
    // once, so TearDown has to cope with a fixture that is only partly built.
    void SetUp() override
    {
        signal(SIGPIPE, SIG_DFL);  // a missing MSG_NOSIGNAL kills the test
        ASSERT_EQ(NETLoad(), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        conn = open_conn(fds[0], nullptr);
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override
    {
        // Connections go before the instances they were made from, and the library is unloaded
        // last. The descriptors are closed here because NETDisconnect leaves them open.
        for (RpcNetConnection *c : opened)
            NETDisconnect(c);
        for (RpcNetInstance *i : instances)
            NETTerminate(i);
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        NETUnload();
        // The wait round is set without naming a connection, so a value left by one test would
        // reach the next. IdleLimitUsesRoundsOfFiveSeconds depends on this 5000.
        rpc_tty_set_wait_round(5000);
    }

    // Several connections may share one descriptor: the idle tests open a second one on fds[0]
    // beside conn, which has no limit. The limit is passed as text, and nullptr leaves the option
    // unset. A null result means that one of the two steps failed.
    RpcNetConnection *open_conn(int fd, const char *idle)
    {
        const char *opts[RPC_OPT_COUNT] = {};
        opts[RPC_OPT_IDLE_TIMEOUT] = idle;
        RpcNetInstance *inst = nullptr;
        if (NETInitialise(tty_index, &inst) != 0)
            return nullptr;
        // The instance is recorded before the connect, so TearDown terminates it even when
        // NETConnect fails.
        instances.push_back(inst);
        RpcNetConnection *c = nullptr;
        if (NETConnect(inst, 1, opts, fd, &c) != 0)
            return nullptr;
        opened.push_back(c);
        return c;
    }

    // Receives into a buffer of size bytes; fills got and the text of a failure.
    int receive(RpcNetConnection *c, std::uint32_t size, std::string *got, std::string *text)
    {
        std::vector<char> buf(size + 1);
        // The odd starting value makes a receive that leaves the length unset visible in last_len,
        // which is kept for failed receives as well.
        std::uint32_t len = 0xDEADBEEF;
        int rc = NETReceive(c, buf.data(), size, &len);
        last_len = len;
        if (rc == 0)
            got->assign(buf.data(), len);
        else
            *text = NETError(nullptr, c);
        return rc;
    }

    void close_peer()
    {
        close(fds[1]);
        // The -1 tells TearDown to skip this end; closing the old number again could hit a
        // descriptor opened since.
        fds[1] = -1;
    }

    int fds[2] = {-1, -1};
    RpcNetConnection *conn = nullptr;
    std::uint32_t last_len = 0;
    std::vector<RpcNetConnection *> opened;
    std::vector<RpcNetInstance *> instances;
};

TEST_F(TtyDriver, MessagesOfEverySizeArriveWholeWithABigEndianLength)
{
    RpcNetConnection *peer = open_conn(fds[1], nullptr);
    ASSERT_NE(peer, nullptr);
    // The sizes sit on both sides of 4096 and end at 5120, the largest message a send accepts;
    // 5121 is refused in a later test. Zero is a valid message made of a header alone.
    for (std::uint32_t n : {0u, 1u, 4095u, 4096u, 4097u, 5120u}) {
        SCOPED_TRACE(n);
        std::string msg = pattern(n);
        ASSERT_EQ(NETSend(conn, msg.data(), n), 0);
        std::string got, text;
        ASSERT_EQ(receive(peer, 5120, &got, &text), 0) << text;
        EXPECT_EQ(last_len, n);
        EXPECT_EQ(got, msg);
    }
}

TEST_F(TtyDriver, WireCarriesTheLengthInNetworkOrderThenTheBytes)
{
    ASSERT_EQ(NETSend(conn, "abc", 3), 0);
    unsigned char wire[7];
    ASSERT_TRUE(read_all(fds[1], wire, sizeof wire));
    const unsigned char expected[7] = {0, 0, 0, 3, 'a', 'b', 'c'};
    EXPECT_EQ(std::memcmp(wire, expected, sizeof wire), 0);

    // 4097 is 0x1001, so the header must read 00 00 10 01. Here both low bytes are non-zero, which
    // shows their order where a length of 3 shows just one.
    ASSERT_EQ(NETSend(conn, pattern(4097).data(), 4097), 0);
    unsigned char header[4];
    ASSERT_TRUE(read_all(fds[1], header, 4));
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], 0);
    EXPECT_EQ(header[2], 0x10);
    EXPECT_EQ(header[3], 0x01);
}

TEST_F(TtyDriver, SendBeyondItsBufferFailsAndWritesNothing)
{
    std::string big = pattern(5121);
    EXPECT_EQ(NETSend(conn, big.data(), 5121), 1);
    EXPECT_NE(std::string(NETError(nullptr, conn)).find("Failed to write data"), std::string::npos);
    // Without O_NONBLOCK the recv would wait for data that must not come. EAGAIN proves that not
    // even a header was written and that the connection is still open, since a closed one would
    // give 0.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    char c;
    EXPECT_EQ(recv(fds[1], &c, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(TtyDriver, MessageLongerThanTheBufferFailsWithoutReadingItsBody)
{
    ASSERT_TRUE(write_header(fds[1], 4097));
    ASSERT_TRUE(write_all(fds[1], pattern(4097).data(), 4097));
    std::string got, text;
    EXPECT_EQ(receive(conn, 4096, &got, &text), 1);
    // The message prints the packet size in hex and the buffer size in decimal: 4097 appears as
    // 1001, beside 4096. Searching with rfind from position 0 compares the start of the text, so
    // whatever follows the last bracket is left open.
    EXPECT_EQ(text.rfind("Failed to receive data \nPacket (size=1001) too big for buffer (size=4096) (", 0),
              0u)
        << text;
}

TEST_F(TtyDriver, HugeAnnouncedLengthFailsAtOnce)
{
    // Nothing but the header arrives: a receive that trusted the length would
    // allocate or wait for two gigabytes.
    ASSERT_TRUE(write_header(fds[1], 0x7FFFFFF0));
    // With the peer gone, a driver that tried to read the body would meet the end of data and
    // report another text, so the test fails instead of hanging.
    close_peer();
    std::string got, text;
    EXPECT_EQ(receive(conn, 4096, &got, &text), 1);
    EXPECT_NE(text.find("Packet (size=7ffffff0) too big for buffer (size=4096)"), std::string::npos)
        << text;
}

// One error message: the raw bytes that follow the header, and the text the receiver must report
// for them.
struct ErrorTextCase {
    const char *name;
    std::string sent;
    std::string reported;
};

TEST_F(TtyDriver, ErrorMessageFailsTheReceiveWithThePeersText)
{
    // The text carries no length of its own. It ends at a NUL, at 512 bytes or when the peer
    // closes, so 600 characters come back as 512. The explicit 10 in the second case keeps the NUL
    // and "rest" in the string; without it the constructor would stop after "short".
    const ErrorTextCase cases[] = {
        {"plain", "Access denied for 127.0.0.1\n", "Access denied for 127.0.0.1\n"},
        {"stops at NUL", std::string("short\0rest", 10), "short"},
        {"cut at 512", std::string(600, 'x'), std::string(512, 'x')},
        {"empty", "", ""},
    };
    for (const ErrorTextCase &c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        RpcNetConnection *rc = open_conn(pair[0], nullptr);
        ASSERT_NE(rc, nullptr);
        // A length of 0xFFFFFFFF marks an error message rather than a size, so this must not end
        // in the "too big for buffer" failure.
        ASSERT_TRUE(write_header(pair[1], 0xFFFFFFFF));
        ASSERT_TRUE(write_all(pair[1], c.sent.data(), c.sent.size()));
        close(pair[1]);  // the sender closes after the text
        std::string got, text;
        EXPECT_EQ(receive(rc, 4096, &got, &text), 1);
        EXPECT_EQ(text, c.reported);
        // The receive fails, yet it still sets the length to that of the text: 5 for "short", 512
        // for the cut one and 0 for the empty one.
        EXPECT_EQ(last_len, c.reported.size());
        close(pair[0]);
    }
}

TEST_F(TtyDriver, ErrorTextEndsAfterAQuietSecondWhenThePeerStaysOpen)
{
    // fds[1] stays open after the four bytes, so no end of data arrives, and the driver itself has
    // to decide that the text is complete. If it did not, this receive would hang.
    ASSERT_TRUE(write_header(fds[1], 0xFFFFFFFF));
    ASSERT_TRUE(write_all(fds[1], "busy", 4));
    std::string got, text;
    EXPECT_EQ(receive(conn, 4096, &got, &text), 1);
    EXPECT_EQ(text, "busy");
}

// What the peer manages to send before it closes, and the exact text the receiver must then give.
struct EarlyEndCase {
    const char *name;
    std::string bytes;  // what the peer sends before it closes
    const char *text;
};

TEST_F(TtyDriver, PeerThatLeavesIsReportedByWhereItLeft)
{
    // The second case sends two of the four header bytes, hence "=2 - short read". The third
    // announces 10 bytes and sends three, which makes 4 + 3 = 7 in all. Its literal is split after
    // \x0a because a, b and c are hex digits and would otherwise become part of the escape.
    const EarlyEndCase cases[] = {
        {"between messages", "", "Connection closed by peer"},
        {"mid-header", std::string("\0\0", 2), "Failed to read data \n recv(..,4,...)=2 - short read"},
        {"mid-body", std::string("\0\0\0\x0a" "abc", 7),
         "Failed to receive data \nrecv(len=10)\n- end of data\n"},
    };
    for (const EarlyEndCase &c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        RpcNetConnection *rc = open_conn(pair[0], nullptr);
        ASSERT_NE(rc, nullptr);
        ASSERT_TRUE(write_all(pair[1], c.bytes.data(), c.bytes.size()));
        close(pair[1]);
        std::string got, text;
        EXPECT_EQ(receive(rc, 4096, &got, &text), 1);
        EXPECT_EQ(text, c.text);
        // Just the descriptor is closed here; rc stays in opened and is disconnected in TearDown.
        close(pair[0]);
    }
}

TEST_F(TtyDriver, SendToAVanishedPeerIsAnErrorNotASignal)
{
    close_peer();
    // SetUp restored the default SIGPIPE action, so reaching the next line already shows that no
    // signal was raised. The text is the same as for a peer that leaves between messages.
    EXPECT_EQ(NETSend(conn, "x", 1), 1);
    EXPECT_STREQ(NETError(nullptr, conn), "Connection closed by peer");
}

TEST_F(TtyDriver, IdleLimitEndsASilentSessionWithAnEmptyMessage)
{
    // Rounds of 100 ms let a limit of one second be noticed soon after it passes; with the normal
    // round the test would take five seconds.
    rpc_tty_set_wait_round(100);
    RpcNetConnection *idle = open_conn(fds[0], "1");
    ASSERT_NE(idle, nullptr);
    long long start = now_ms();
    // The start value tells an empty error text from one that was not filled in at all.
    std::string got, text = "unset";
    EXPECT_EQ(receive(idle, 4096, &got, &text), 1);
    // Only a lower bound is checked, because a busy machine can make the wait longer but not
    // shorter.
    EXPECT_GE(now_ms() - start, 1000);
    EXPECT_EQ(text, "");
}

TEST_F(TtyDriver, IdleLimitCountsFromTheLastDataAndHoldsInsideAMessage)
{
    rpc_tty_set_wait_round(100);
    RpcNetConnection *idle = open_conn(fds[0], "1");
    ASSERT_NE(idle, nullptr);
    int peer = fds[1];
    // Three messages 0.6 s apart keep a 1-second limit from tripping; then a
    // header announces 10 bytes and the peer falls silent inside the message.
    pid_t pid = fork_peer([peer] {
        // The three messages take 1.8 s together. A limit counted from the connect would trip
        // before the second one, due at 1.2 s; counted from the last data, the longest silence is
        // 0.6 s.
        for (int i = 0; i < 3; ++i) {
            usleep(600 * 1000);
            if (!write_header(peer, 1) || !write_all(peer, "m", 1))
                return 1;
        }
        if (!write_header(peer, 10))
            return 1;
        // The child stays alive well past the limit, so it is silence that ends the receive and
        // not a closed connection.
        sleep(4);
        return 0;
    });
    for (int i = 0; i < 3; ++i) {
        std::string got, text;
        EXPECT_EQ(receive(idle, 4096, &got, &text), 0) << text;
        EXPECT_EQ(got, "m");
    }
    std::string got, text = "unset";
    EXPECT_EQ(receive(idle, 4096, &got, &text), 1);
    EXPECT_EQ(text, "");
    // The kill saves the rest of the four-second sleep. The result of wait_peer is not checked,
    // since a killed child has no useful one.
    kill(pid, SIGKILL);
    wait_peer(pid);
}

TEST_F(TtyDriver, IdleLimitUsesRoundsOfFiveSeconds)
{
    // This test leaves the wait round alone. A limit of one second then takes at least five to
    // act, because it is noticed at the end of a round.
    RpcNetConnection *idle = open_conn(fds[0], "1");
    ASSERT_NE(idle, nullptr);
    long long start = now_ms();
    std::string got, text;
    EXPECT_EQ(receive(idle, 4096, &got, &text), 1);
    EXPECT_GE(now_ms() - start, 5000);
}

TEST_F(TtyDriver, IdleTimeOutThatIsNotAWholeNumberSetsNoLimit)
{
    rpc_tty_set_wait_round(100);
    // "1s" starts with a digit but is not a whole number. If it were read as 1, the two silent
    // seconds of the peer would end the receive before "ok" arrives.
    RpcNetConnection *idle = open_conn(fds[0], "1s");
    ASSERT_NE(idle, nullptr);
    int peer = fds[1];
    pid_t pid = fork_peer([peer] {
        sleep(2);
        // The && binds before the ?:, so the child returns 0 when both writes succeed and 1
        // otherwise.
        return write_header(peer, 2) && write_all(peer, "ok", 2) ? 0 : 1;
    });
    std::string got, text;
    EXPECT_EQ(receive(idle, 4096, &got, &text), 0) << text;
    EXPECT_EQ(got, "ok");
    EXPECT_EQ(wait_peer(pid), 0);
}

TEST_F(TtyDriver, WorksOnADescriptorThatIsNotASocket)
{
    int p[2];
    // Socket calls such as recv and send fail with ENOTSOCK on a pipe, so the driver has to manage
    // with plain reads and writes here. A pipe runs one way, hence one connection for p[1], the
    // writing end, and one for p[0].
    ASSERT_EQ(pipe(p), 0);
    RpcNetConnection *w = open_conn(p[1], nullptr);
    RpcNetConnection *r = open_conn(p[0], nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(NETSend(w, "pipe", 4), 0);
    std::string got, text;
    EXPECT_EQ(receive(r, 4096, &got, &text), 0) << text;
    EXPECT_EQ(got, "pipe");
    close(p[0]);
    close(p[1]);
}

TEST_F(TtyDriver, DisconnectLeavesTheDescriptorOpen)
{
    RpcNetConnection *c = open_conn(fds[0], nullptr);
    ASSERT_NE(c, nullptr);
    // The connection is taken off the list first; otherwise TearDown would disconnect it a second
    // time.
    opened.pop_back();
    NETDisconnect(c);
    // F_GETFD fails with -1 on a closed descriptor, so any other result means that fds[0] is still
    // open.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
}

}  // namespace

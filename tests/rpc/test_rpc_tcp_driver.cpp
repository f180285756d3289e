// The TCP driver between two processes over loopback: messages of every
// size, the bounded disconnect, the error message of a refusing listener, a
// peer that leaves early or speaks another protocol, refused and timed-out
// connects, and the listening (server) side. Every port is chosen by the
// kernel on 127.0.0.1.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>

#include <string>
#include <vector>

#include "rpc_handle.h"
#include "rpc_net.h"
#include "rpc_test_util.h"

using namespace rpctest;

namespace {

// Driver positions for NETInitialise: 0 works on a descriptor that is already open, 1 connects or
// listens by host and port. The handle tests at the end pass the same numbers to
// RPCSetTransportOpts.
constexpr int tty_index = 0;
constexpr int bsd_index = 1;

// Option texts by slot, null meaning not given. Only pointers are kept, so the strings must
// outlive the connect that reads them. set returns the object so that calls can be chained on a
// temporary, which lives until the end of the full expression.
struct Options {
    const char *slots[RPC_OPT_COUNT] = {};
    Options &set(int slot, const char *text)
    {
        slots[slot] = text;
        return *this;
    }
};

// Collects everything a test opens, so that a test leaving early through a failed ASSERT still
// releases its connections, child processes and descriptors.
class TcpDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_DFL);  // a missing MSG_NOSIGNAL kills the test
        ASSERT_EQ(NETLoad(), 0);
    }
    // Connections go before the instances they were made from, and the driver is unloaded last.
    // The children are killed because some sleep or loop and might not end by themselves.
    void TearDown() override
    {
        for (RpcNetConnection *c : opened)
            NETDisconnect(c);
        for (RpcNetInstance *i : instances)
            NETTerminate(i);
        // These children have not been waited for yet, as finish_peer removes those it reaps, so
        // the process number cannot belong to a stranger by now.
        for (pid_t p : peers) {
            kill(p, SIGKILL);
            wait_peer(p);
        }
        for (int fd : fds)
            close(fd);
        NETUnload();
    }

    // Connects through the driver at index; rc is NETConnect's result and
    // message the failure text.
    RpcNetConnection *connect(int index, int server, const Options &o, int fd, int *rc,
                              std::string *message)
    {
        // Every call makes its own instance, and TearDown terminates them all.
        RpcNetInstance *inst = nullptr;
        EXPECT_EQ(NETInitialise(index, &inst), 0);
        instances.push_back(inst);
        RpcNetConnection *c = nullptr;
        *rc = NETConnect(inst, server, o.slots, fd, &c);
        // A connection may exist even though the connect failed, so it is recorded by pointer and
        // not by result.
        if (c != nullptr)
            opened.push_back(c);
        // The text is read from the connection if the driver got as far as attaching its part,
        // otherwise from the instance.
        if (*rc != 0 && message != nullptr)
            *message = c != nullptr && c->driver_conn != nullptr ? NETError(nullptr, c)
                                                                 : NETError(inst, nullptr);
        return c;
    }

    RpcNetConnection *client(const std::string &port, const char *host = "127.0.0.1")
    {
        // Options keeps only a pointer, so the port text is stored in the fixture. Its c_str is
        // taken after the push_back, because growing the vector can move short strings.
        port_store.push_back(port);
        int rc = 1;
        std::string message;
        RpcNetConnection *c = connect(bsd_index, 0,
                                      Options().set(RPC_OPT_HOST, host).set(RPC_OPT_PORT,
                                                                            port_store.back().c_str()),
                                      -1, &rc, &message);
        EXPECT_EQ(rc, 0) << message;
        // Null tells the caller to stop; the tests assert on it before they use the connection.
        return rc == 0 ? c : nullptr;
    }

    // A listener whose child accepts one client and runs body on it.
    int serve_one(const std::function<int(int)> &body)
    {
        int port = 0;
        // The socket listens before the fork, so a client can connect at once and wait in the
        // queue even if the child has not reached accept.
        int lfd = loopback_socket(5, &port);
        EXPECT_GE(lfd, 0);
        // The value body returns becomes the child's exit status, which finish_peer hands to the
        // test; 2 means that accept failed. The lambda copies what it captures, so the caller's
        // variables may go out of scope.
        peers.push_back(fork_peer([lfd, body] {
            int fd = accept(lfd, nullptr, nullptr);
            return fd < 0 ? 2 : body(fd);
        }));
        fds.push_back(lfd);
        return port;
    }

    int receive(RpcNetConnection *c, std::uint32_t size, std::string *got, std::string *text)
    {
        std::vector<char> buf(size + 1);
        std::uint32_t len = 0;
        int rc = NETReceive(c, buf.data(), size, &len);
        // Kept on failure too: the test of the refusing listener checks the length that comes with
        // an error text. Of got and text, only the one that fits the result is written.
        last_len = len;
        if (rc == 0)
            got->assign(buf.data(), len);
        else
            *text = NETError(nullptr, c);
        return rc;
    }

    // Waits for the youngest child and returns its exit status. It is taken off the list first, so
    // TearDown neither kills nor waits for it again. At least one child must be left.
    int finish_peer()
    {
        pid_t p = peers.back();
        peers.pop_back();
        return wait_peer(p);
    }

    std::vector<RpcNetConnection *> opened;
    std::vector<RpcNetInstance *> instances;
    std::vector<pid_t> peers;
    std::vector<int> fds;
    // Owns the port texts that the option slots point to.
    std::vector<std::string> port_store;
    std::uint32_t last_len = 0;
};

// The serving side as the system runs it: the descriptor driver on the
// accepted socket, echoing every message until the client leaves, and
// exiting 0 only when it sees the ordinary end.
int echo_until_closed(int fd)
{
    // No option is needed, since the descriptor is handed over directly. The exit codes name the
    // failing step: 3 setup, 4 an unexpected end, 5 the echo.
    const char *opts[RPC_OPT_COUNT] = {};
    RpcNetInstance *inst = nullptr;
    RpcNetConnection *c = nullptr;
    if (NETInitialise(tty_index, &inst) != 0 || NETConnect(inst, 1, opts, fd, &c) != 0)
        return 3;
    // Larger than the longest message the tests send successfully, 5104 bytes.
    std::vector<char> buf(5120);
    for (;;) {
        std::uint32_t len = 0;
        // This text appears only when the peer leaves between two messages; leaving inside a
        // header or body gives another text and so exit code 4.
        if (NETReceive(c, buf.data(), 5120, &len) != 0)
            return std::string(NETError(nullptr, c)) == "Connection closed by peer" ? 0 : 4;
        if (NETSend(c, buf.data(), len) != 0)
            return 5;
    }
}

TEST_F(TcpDriver, MessagesOfEverySizeCrossTheConnectionAndTheServerSeesAnOrdinaryEnd)
{
    int port = serve_one(echo_until_closed);
    RpcNetConnection *c = client(port_text(port));
    ASSERT_NE(c, nullptr);
    // Covers the empty message, both sides of 4096 and 5104, the largest size accepted; 5105 is
    // tried below and must fail.
    for (std::uint32_t n : {0u, 1u, 4095u, 4096u, 4097u, 5104u}) {
        SCOPED_TRACE(n);
        std::string msg = pattern(n);
        ASSERT_EQ(NETSend(c, msg.data(), n), 0) << NETError(nullptr, c);
        std::string got, text;
        ASSERT_EQ(receive(c, 5120, &got, &text), 0) << text;
        EXPECT_EQ(got, msg);
    }
    std::string big = pattern(5105);
    EXPECT_EQ(NETSend(c, big.data(), 5105), 1);
    // rfind from position 0 tests for a prefix; the reason after the dash is left open.
    EXPECT_EQ(std::string(NETError(nullptr, c)).rfind("Failed to send data \nsend(len=5105)\n- ", 0), 0u);

    // Taken off the list first, or TearDown would disconnect it a second time.
    opened.pop_back();
    NETDisconnect(c);  // half-closes and waits for the server to finish
    // Exit code 0 also proves that the refused 5105-byte send put nothing on the wire: a lone
    // header or part of a body would have made the server see a broken message and return 4.
    EXPECT_EQ(finish_peer(), 0);
}

// An application's disconnect lets the server finish, but a server that
// trickles a byte every second and never closes cannot hold it past the
// drain's bound.
TEST_F(TcpDriver, DisconnectFromAPeerThatTricklesBytesReturnsWithinTheBound)
{
    int port = serve_one([](int fd) {
        // The loop ends when send fails because the client's socket is gone; MSG_NOSIGNAL turns
        // that into a return value instead of a signal.
        while (send(fd, "x", 1, MSG_NOSIGNAL) == 1)
            sleep(1);
        return 0;
    });
    RpcNetConnection *c = client(port_text(port));
    ASSERT_NE(c, nullptr);
    usleep(100 * 1000);  // the first byte is on its way
    opened.pop_back();
    long long start = now_ms();
    NETDisconnect(c);
    // A drain that waited for the peer's end would never return here, as a new byte arrives every
    // second.
    EXPECT_LT(now_ms() - start, 3000);
}

TEST_F(TcpDriver, RefusingListenersErrorMessageEndsTheConnectionWithItsText)
{
    int port = serve_one([](int fd) {
        const char text[] = "Access denied: too many connections\n";
        // A length of 0xFFFFFFFF announces an error text instead of a message. No real length
        // follows, so the text runs until the listener closes. The terminating NUL is not sent.
        write_header(fd, 0xFFFFFFFF);
        write_all(fd, text, sizeof text - 1);
        close(fd);
        return 0;
    });
    RpcNetConnection *c = client(port_text(port));
    ASSERT_NE(c, nullptr);
    std::string got, text;
    EXPECT_EQ(receive(c, 4096, &got, &text), 1);
    EXPECT_EQ(text, "Access denied: too many connections\n");
    // The length is reported although the receive returns 1.
    EXPECT_EQ(last_len, text.size());
    // The driver closed its socket: later operations fail, nothing crashes.
    EXPECT_EQ(NETSend(c, "x", 1), 1);
    EXPECT_EQ(receive(c, 4096, &got, &text), 1);
    EXPECT_EQ(finish_peer(), 0);
}

// The bytes a peer sends before it closes, and the failure text that must result.
struct LeaveCase {
    const char *name;
    std::string bytes;
    const char *prefix;  // of the failure text
};

TEST_F(TcpDriver, PeerThatLeavesIsReportedByWhereItLeft)
{
    // The header is a four-byte length, high byte first. Three bytes stop inside it; 00 00 10 00
    // promises 4096 bytes, of which only six follow. The strings need explicit lengths because
    // they contain NULs.
    const LeaveCase cases[] = {
        {"between messages", "", "Connection closed by peer"},
        {"mid-header", std::string("\0\0\0", 3),
         "Failed to receive packet header, recv()=0 - end of data (errno=0)"},
        {"mid-body", std::string("\0\0\x10\0" "abcdef", 10),
         "Failed to receive data \nrecv(len=4096)\n- end of data\n"},
    };
    for (const LeaveCase &lc : cases) {
        SCOPED_TRACE(lc.name);
        // A copy of its own, which the child's lambda can capture by value.
        std::string bytes = lc.bytes;
        int port = serve_one([bytes](int fd) {
            write_all(fd, bytes.data(), bytes.size());
            close(fd);
            return 0;
        });
        RpcNetConnection *c = client(port_text(port));
        ASSERT_NE(c, nullptr);
        std::string got, text;
        EXPECT_EQ(receive(c, 4096, &got, &text), 1);
        // The whole text is compared, so where the peer left decides every word of it.
        EXPECT_EQ(text, lc.prefix);
        EXPECT_EQ(finish_peer(), 0);
    }
}

TEST_F(TcpDriver, PeerSpeakingHttpIsNamedInTheTooBigMessage)
{
    // The first four letters, HTTP, are the bytes 48 54 54 50 and are read as the length
    // 0x48545450. That exceeds the 4096-byte buffer, and the message then quotes the reply's first
    // line.
    int port = serve_one([](int fd) {
        const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        write_all(fd, reply, sizeof reply - 1);
        sleep(3);  // stays open: the client must not wait for the end
        close(fd);
        return 0;
    });
    RpcNetConnection *c = client(port_text(port));
    ASSERT_NE(c, nullptr);
    std::string got, text;
    EXPECT_EQ(receive(c, 4096, &got, &text), 1);
    EXPECT_EQ(text, "Failed to receive data \nPacket (size=48545450) too big for buffer "
                    "(size=4096) (HTTP/1.1 400 Bad Request)\n");
}

TEST_F(TcpDriver, SendToAVanishedPeerIsAnErrorNotASignal)
{
    int port = serve_one([](int fd) {
        close(fd);
        return 0;
    });
    RpcNetConnection *c = client(port_text(port));
    ASSERT_NE(c, nullptr);
    // Waiting for the child to exit makes sure that its end of the connection is closed before the
    // first send.
    EXPECT_EQ(finish_peer(), 0);
    int rc = 0;
    // The first send can still succeed, since the kernel merely queues the data; the error shows
    // once the peer's reset has arrived. Fifty tries of 10 ms allow about half a second for that.
    for (int i = 0; i < 50 && rc == 0; ++i) {
        rc = NETSend(c, "data", 4);
        usleep(10 * 1000);
    }
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(NETError(nullptr, c), "Connection closed by peer");
}

TEST_F(TcpDriver, HostNameIsLookedUp)
{
    int port = serve_one(echo_until_closed);
    RpcNetConnection *c = client(port_text(port), "localhost");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(NETSend(c, "hi", 2), 0);
    std::string got, text;
    EXPECT_EQ(receive(c, 4096, &got, &text), 0) << text;
    EXPECT_EQ(got, "hi");
}

// A null host or port leaves its option slot unset.
struct BadOptionCase {
    const char *name;
    const char *host;
    const char *port;
    const char *message;
};

TEST_F(TcpDriver, MissingOrInvalidAddressFailsWithItsText)
{
    // 70000 lies above 65535, the highest port. The case without a host has a valid port, so only
    // the host can be at fault.
    const BadOptionCase cases[] = {
        {"no port", "127.0.0.1", nullptr, "Missing Port\n"},
        {"port out of range", "127.0.0.1", "70000", "Invalid Port 70000\n"},
        {"port not a number", "127.0.0.1", "http", "Invalid Port http\n"},
        {"no host", nullptr, "1", "Missing Host\n"},
    };
    for (const BadOptionCase &bc : cases) {
        SCOPED_TRACE(bc.name);
        int rc = 0;
        std::string message;
        connect(bsd_index, 0, Options().set(RPC_OPT_HOST, bc.host).set(RPC_OPT_PORT, bc.port), -1, &rc,
                &message);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(message, bc.message);
    }
}

// A port on 127.0.0.1 where nothing listens: bound, so that nothing else
// takes it while the test runs, but never listening.
int refusing_port(std::vector<int> *fds)
{
    int port = 0;
    // The backlog of -1 asks for a socket that is bound but not listening. The descriptor goes to
    // the caller's list, which must keep it open while the port is in use.
    int fd = loopback_socket(-1, &port);
    fds->push_back(fd);
    return port;
}

// A null number of attempts leaves the option unset and must act like the default of five.
struct RefusedCase {
    const char *attempts;
    const char *message;
    long long min_ms;  // the waits after each refusal: 100 ms, 200 ms, ...
};

TEST_F(TcpDriver, RefusedConnectReportsTheAttemptsMade)
{
    // The wait grows by 100 ms per refusal and also follows the last one: one attempt takes 100
    // ms, three take 100 + 200 + 300 = 600, five take 1500. The value -2 falls back to five.
    const RefusedCase cases[] = {
        {nullptr, "Connection refused, connect(), after 5 attempts\n", 1500},
        {"1", "Connection refused, connect(), after 1 attempt\n", 100},
        {"3", "Connection refused, connect(), after 3 attempts\n", 600},
        {"-2", "Connection refused, connect(), after 5 attempts\n", 1500},
    };
    std::string port = port_text(refusing_port(&fds));
    for (const RefusedCase &rc : cases) {
        SCOPED_TRACE(rc.attempts ? rc.attempts : "default");
        int result = 0;
        std::string message;
        long long start = now_ms();
        connect(bsd_index, 0,
                Options()
                    .set(RPC_OPT_HOST, "127.0.0.1")
                    .set(RPC_OPT_PORT, port.c_str())
                    .set(RPC_OPT_ATTEMPTS, rc.attempts),
                -1, &result, &message);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(message, rc.message);
        // Only a lower bound, as a busy machine may take longer.
        EXPECT_GE(now_ms() - start, rc.min_ms);
    }
}

// A listener whose accept queue is full: further SYNs are dropped, so a
// connect towards it never completes.
int full_backlog_port(std::vector<int> *fds)
{
    int port = 0;
    int lfd = loopback_socket(0, &port);
    fds->push_back(lfd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    for (int i = 0; i < 16; ++i) {
        // Non-blocking, so that the connect which finds the queue full cannot hang the test. The
        // sockets stay open in the caller's list; closing them is left until the test is over.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fds->push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            continue;
        // A connect in progress becomes writable once it completes. Nothing within 300 ms means
        // that the handshake is getting no answer.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 300) == 0)
            break;  // this one hangs: the queue is full
    }
    return port;
}

TEST_F(TcpDriver, ConnectTowardsAnAddressThatNeverAnswersTimesOut)
{
    std::string port = port_text(full_backlog_port(&fds));
    int rc = 0;
    std::string message;
    long long start = now_ms();
    connect(bsd_index, 0,
            Options()
                .set(RPC_OPT_HOST, "127.0.0.1")
                .set(RPC_OPT_PORT, port.c_str())
                .set(RPC_OPT_CONNECT_TIMEOUT, "1"),
            -1, &rc, &message);
    long long took = now_ms() - start;
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(message, "Connection attempt timed out\n");
    // The option counts in seconds. The upper bound is loose but still well below the time the
    // system itself would keep retrying.
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 10000);
}

TEST_F(TcpDriver, ConnectTimeOutAlsoCutsTheWaitsBetweenRefusedAttempts)
{
    // The port refuses at once, so the time runs out during a wait between attempts, and the
    // message must name the time-out and not the refusals.
    std::string port = port_text(refusing_port(&fds));
    int rc = 0;
    std::string message;
    // Five refusals would wait 1.5 s in all; the 1-second bound comes first.
    connect(bsd_index, 0,
            Options()
                .set(RPC_OPT_HOST, "127.0.0.1")
                .set(RPC_OPT_PORT, port.c_str())
                .set(RPC_OPT_CONNECT_TIMEOUT, "1"),
            -1, &rc, &message);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(message, "Connection attempt timed out\n");
}

TEST_F(TcpDriver, ListeningSideAcceptsOneClientAndCarriesMessagesBothWays)
{
    // A port that was free a moment ago; the listening side reuses it at once.
    int probe_port = 0;
    // Bound only to learn a free port and never connected, so closing it releases the port
    // immediately.
    int probe = loopback_socket(-1, &probe_port);
    close(probe);
    std::string port = port_text(probe_port);

    // The roles are swapped here: the child is the client, and the parent listens through the
    // driver. Exit code 2 means no connection, 3 a failed exchange, 4 a wrong answer.
    peers.push_back(fork_peer([port] {
        const char *opts[RPC_OPT_COUNT] = {};
        opts[RPC_OPT_HOST] = "127.0.0.1";
        opts[RPC_OPT_PORT] = port.c_str();
        RpcNetInstance *inst = nullptr;
        RpcNetConnection *c = nullptr;
        // The refused attempts give the listening side time to start.
        if (NETInitialise(bsd_index, &inst) != 0 || NETConnect(inst, 0, opts, -1, &c) != 0)
            return 2;
        char buf[64];
        std::uint32_t len = 0;
        if (NETSend(c, "ping", 4) != 0 || NETReceive(c, buf, sizeof buf, &len) != 0)
            return 3;
        int ok = std::string(buf, len) == "pong" ? 0 : 4;
        NETDisconnect(c);
        NETTerminate(inst);
        return ok;
    }));

    int rc = 1;
    std::string message;
    // With the server argument set and no descriptor, the driver listens on the given address and
    // returns once a client has been accepted.
    RpcNetConnection *s = connect(bsd_index, 1,
                                  Options().set(RPC_OPT_HOST, "127.0.0.1").set(RPC_OPT_PORT, port.c_str()),
                                  -1, &rc, &message);
    ASSERT_EQ(rc, 0) << message;
    std::string got, text;
    ASSERT_EQ(receive(s, 4096, &got, &text), 0) << text;
    EXPECT_EQ(got, "ping");
    ASSERT_EQ(NETSend(s, "pong", 4), 0);
    // The child disconnects after its answer, so this receive must report the ordinary end and not
    // a broken message.
    EXPECT_EQ(receive(s, 4096, &got, &text), 1);
    EXPECT_EQ(text, "Connection closed by peer");
    EXPECT_EQ(finish_peer(), 0);
}

TEST_F(TcpDriver, LowLevelOptionsReachTheSocket)
{
    int accepted_fd_port = serve_one(echo_until_closed);
    std::string port = port_text(accepted_fd_port);
    int rc = 1;
    std::string message;
    RpcNetConnection *c = connect(bsd_index, 0,
                                  Options()
                                      .set(RPC_OPT_HOST, "127.0.0.1")
                                      .set(RPC_OPT_PORT, port.c_str())
                                      .set(RPC_OPT_SNDBUF, "262144")
                                      .set(RPC_OPT_RCVLOWAT, "16")
                                      .set(RPC_OPT_RCVTIMEO, "7"),
                                  -1, &rc, &message);
    ASSERT_EQ(rc, 0) << message;
    // The driver's socket is the only one this process opened last.
    int sock = -1;
    // Looks for the descriptor whose peer port is the listener's. The listening socket has no
    // peer, and the accepted socket lives in the child, so neither can match.
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
            ntohs(peer.sin_port) == accepted_fd_port)
            sock = fd;
    }
    ASSERT_GE(sock, 0);
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &v, &len);
    // Linux reports twice the size it was asked for, hence a lower bound and not equality.
    EXPECT_GE(v, 262144);
    getsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &v, &len);
    EXPECT_EQ(v, 1);  // a raised mark would stall every short message
    // No option asked for this; the driver turns it on by itself.
    getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    EXPECT_NE(v, 0);
    timeval tv{};
    // The length still holds the size of an int from the calls above and must be raised for the
    // larger timeval.
    len = sizeof tv;
    getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 7);
    // A message shorter than the requested low-water mark arrives at once.
    ASSERT_EQ(NETSend(c, "a", 1), 0);
    std::string got, text;
    EXPECT_EQ(receive(c, 4096, &got, &text), 0) << text;
    EXPECT_EQ(got, "a");
}

// The handle's view of a refused connect: code 9 and the driver's text.
TEST(RpcHandleTransport, RefusedConnectIsReportedAsCode9WithTheDriversText)
{
    // There is no fixture here, so the test closes these descriptors itself at the end.
    std::vector<int> fds;
    std::string port = port_text(refusing_port(&fds));
    RpcHandle *h = RPCAllocHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    const char *name = nullptr;
    ASSERT_EQ(RPCEnumerateTransports(h, 1, &name, nullptr), 0);
    ASSERT_STREQ(name, "*BSD Driver");
    ASSERT_EQ(RPCSetTransportOpts(h, 1, "127.0.0.1", port.c_str(), "user", "secret", nullptr,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(rpc_transport_open(h), 1);
    // A failed open must leave neither a connection nor an instance behind; the calls below still
    // have to succeed on such a handle.
    EXPECT_EQ(h->connection, nullptr);
    EXPECT_EQ(h->instance, nullptr);
    const char *text = nullptr;
    EXPECT_EQ(RPCReportError(h, &text), 9);
    EXPECT_STREQ(text, "Connection refused, connect(), after 5 attempts\n");
    EXPECT_EQ(RPCDisconnect(h), 0);
    EXPECT_EQ(RPCTerminate(h), 0);
    EXPECT_EQ(RPCFreeHandle(h), 0);
    for (int fd : fds)
        close(fd);
}

// Over the handle: the server handle on a descriptor, the client handle by
// TCP, one message each way, and the transport failure code afterwards.
TEST(RpcHandleTransport, ClientAndServerHandlesExchangeMessagesAndReportTheEnd)
{
    signal(SIGPIPE, SIG_DFL);
    int port = 0;
    int lfd = loopback_socket(5, &port);
    ASSERT_GE(lfd, 0);
    pid_t pid = fork_peer([lfd] {
        // The child is the server: it echoes one message and then expects the client to leave.
        // Exit code 2 means setup, 3 the echo, 4 a receive that did not fail, 5 a wrong report of
        // the end.
        int fd = accept(lfd, nullptr, nullptr);
        RpcHandle *s = RPCAllocHandle();
        if (RPCInitialise(s, RPC_MODE_SERVER, fd) != 0 ||
            RPCSetTransportOpts(s, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "60", nullptr) != 0 ||
            rpc_transport_open(s) != 0)
            return 2;
        char buf[RPC_FRAME_SIZE];
        std::uint32_t len = 0;
        if (rpc_transport_receive(s, buf, sizeof buf, &len) != 0 ||
            rpc_transport_send(s, buf, len) != 0)
            return 3;
        if (rpc_transport_receive(s, buf, sizeof buf, &len) != 1)
            return 4;
        char info[2];
        const char *text = nullptr;
        // A client that leaves gives code 7 with the driver's text, and item 2 of RPCGetInfo turns
        // to Y. Two bytes are enough for the letter and its NUL.
        int ok = RPCReportError(s, &text) == 7 && std::string(text) == "Connection closed by peer" &&
                         RPCGetInfo(s, 2, info, 2) == 0 && info[0] == 'Y'
                     ? 0
                     : 5;
        RPCDisconnect(s);
        RPCTerminate(s);
        RPCFreeHandle(s);
        return ok;
    });
    std::string port_s = port_text(port);
    RpcHandle *h = RPCAllocHandle();
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    ASSERT_EQ(RPCSetTransportOpts(h, 1, "127.0.0.1", port_s.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, "5"),
              0);
    ASSERT_EQ(rpc_transport_open(h), 0);
    // A message of exactly one full frame, the most that the receiving buffers on both sides can
    // hold.
    std::string msg = pattern(RPC_FRAME_SIZE);
    ASSERT_EQ(rpc_transport_send(h, msg.data(), RPC_FRAME_SIZE), 0);
    char buf[RPC_FRAME_SIZE];
    std::uint32_t len = 0;
    ASSERT_EQ(rpc_transport_receive(h, buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), msg);
    // Must come before the wait: the child sits in its second receive until the client leaves, so
    // waiting first would leave both processes waiting for each other.
    EXPECT_EQ(RPCDisconnect(h), 0);
    EXPECT_EQ(wait_peer(pid), 0);
    EXPECT_EQ(RPCTerminate(h), 0);
    EXPECT_EQ(RPCFreeHandle(h), 0);
    close(lfd);
}

}  // namespace

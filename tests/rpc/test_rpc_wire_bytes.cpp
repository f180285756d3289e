// The bytes a connection carries for calls of many frames, both ways,
// compared byte for byte with captures kept in tests/rpc/golden: how the
// transport buffers, frames and narrows may change, the stream may not.
//
// A client handle and a serving process talk through a relay in this
// process that records each direction; the negotiation (which names the
// machine) is left out of the comparison. QM_WRITE_GOLDEN=1 writes the
// captures instead of comparing them.
#include <poll.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "rpc_call_test_util.h"

using namespace rpctest;

namespace {

// Copies bytes between two descriptors until both directions end, keeping
// what went each way.
class Relay {
public:
    // The descriptors are borrowed, not owned; the caller closes them after the relay is gone. The
    // thread starts in the constructor's body because run uses the lock and the recordings, which
    // are declared after thread_ and must exist by then.
    Relay(int client_end, int server_end) : fds_{client_end, server_end}
    {
        thread_ = std::thread([this] { run(); });
    }
    // Destroying a std::thread that is still joinable ends the program, so the thread is stopped
    // first. The shutdowns wake the poll and make the reads return 0, which lets run finish.
    ~Relay()
    {
        if (thread_.joinable()) {  // a test that stopped early: end both ways
            shutdown(fds_[0], SHUT_RDWR);
            shutdown(fds_[1], SHUT_RDWR);
            thread_.join();
        }
    }
    // From now on the recordings count: what went before is negotiation.
    void mark()
    {
        std::lock_guard<std::mutex> lock(m_);
        marks_[0] = seen_[0].size();
        marks_[1] = seen_[1].size();
    }
    // Returns once both directions have ended. After it no more bytes are recorded, so after_mark
    // gives the whole stream.
    void join() { thread_.join(); }
    // What went from the client (0) or the server (1) after the mark.
    std::string after_mark(int from)
    {
        std::lock_guard<std::mutex> lock(m_);
        return seen_[from].substr(marks_[from]);
    }

private:
    void run()
    {
        bool open[2] = {true, true};
        char buf[65536];
        while (open[0] || open[1]) {
            // poll ignores an entry whose descriptor is -1 and reports no events for it. Without
            // this, a direction that has ended would wake the loop again and again.
            pollfd p[2] = {{open[0] ? fds_[0] : -1, POLLIN, 0}, {open[1] ? fds_[1] : -1, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int from = 0; from < 2; ++from) {
                // Any event leads to a read, a hang-up included: the read first delivers what is
                // still buffered and then returns 0.
                if (p[from].revents == 0)
                    continue;
                const ssize_t n = read(fds_[from], buf, sizeof buf);
                if (n <= 0) {
                    open[from] = false;
                    // The end of one direction is passed on as a half-close, so the other
                    // direction keeps running and the last bytes of a reply still get through.
                    shutdown(fds_[1 - from], SHUT_WR);
                    continue;
                }
                {
                    // A chunk is recorded before it is forwarded. Whatever the client has received
                    // when it calls mark is therefore already counted. The lock is released before
                    // the write, which may block.
                    std::lock_guard<std::mutex> lock(m_);
                    seen_[from].append(buf, static_cast<std::size_t>(n));
                }
                write_all(fds_[1 - from], buf, static_cast<std::size_t>(n));
            }
        }
    }

    // Index 0 is the client's side and 1 the server's, here as in seen_ and marks_.
    int fds_[2];
    std::thread thread_;
    std::mutex m_;
    std::string seen_[2];
    std::size_t marks_[2] = {0, 0};
};

// One way to set up the two ends. The name becomes part of the test name and of the capture's file
// name.
struct Variant {
    const char *name;
    bool compress;
    bool client_other_order;
    bool server_other_order;
    bool beyond_window;  // also a block just above the compression window
};

const Variant variants[] = {
    {"raw", false, false, false, false},
    {"lzo", true, false, false, true},
    {"client_other_order", false, true, false, false},
    {"server_other_order", true, false, true, false},
};

// Every SQLLEN conversion edge, then values that grow with i.
SQLLEN len_value(std::size_t i)
{
    // The edges lie on both sides of the 32-bit limits, such as 2147483647 and 2147483648, since
    // lengths are narrowed to four bytes on the wire. From index 9 on the formula takes over: 9 *
    // 977 - 40000 = -31207, and the values turn positive at index 41 with 57.
    static const std::int64_t edges[] = {-1, -3, -4, 2147483647LL, 2147483648LL, 4294967295LL,
                                         -2147483648LL, -2147483649LL, 0};
    constexpr std::size_t n = sizeof edges / sizeof edges[0];
    return static_cast<SQLLEN>(i < n ? edges[i] : static_cast<std::int64_t>(i * 977) - 40000);
}

// The rows depend on n alone, so each run sends the same text; the first is "100000|Lisbon
// 0|0.25|2026-12-10". The final resize cuts the last row wherever n falls.
std::string rows_text(std::size_t n)
{
    std::string s;
    for (int r = 0; s.size() < n; ++r)
        s += std::to_string(100000 + r * 7) + "|Lisbon " + std::to_string(r % 13) + "|" +
             std::to_string(r * 31 % 9973) + ".25|2026-12-" + std::to_string(10 + r % 19) + "\n";
    s.resize(n);
    return s;
}

std::string random_bytes(std::size_t n)
{
    // The seed is fixed, and the C++ standard defines the output of mt19937 exactly, so the bytes
    // match the capture on every machine. Changing the seed makes the kept capture useless.
    std::mt19937 gen(18);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

RpcArgDesc rec(void *data, std::size_t len)
{
    return RpcArgDesc{0, nullptr, static_cast<std::int32_t>(len), reinterpret_cast<std::uintptr_t>(data), 0};
}

// T has to be named in the call: it cannot be deduced from a lambda, but once it is known, a
// lambda without captures converts to the function pointer.
template <typename T>
std::vector<T> values(std::size_t n, T (*f)(std::size_t))
{
    std::vector<T> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = f(i);
    return v;
}

// The calls of one capture: arrays of every kind over several frames, text
// blocks across frames, a variant array of mixed items.
void make_calls(RpcHandle *h, const Variant &v)
{
    // The subtraction wraps in unsigned arithmetic, and the cast turns the result into the
    // intended number. The range, -9000 to 999 * 37 - 9000 = 27963, fits an int16. A failed ASSERT
    // in this function leaves make_calls only; the test that called it goes on.
    auto S = values<std::int16_t>(1000, [](std::size_t i) { return static_cast<std::int16_t>(i * 37 - 9000); });
    auto I = values<std::int32_t>(600, [](std::size_t i) { return static_cast<std::int32_t>(i * 100003 - 7); });
    auto Q = values<std::int64_t>(300, [](std::size_t i) { return static_cast<std::int64_t>(static_cast<long long>(i) * -0x10000000007LL); });
    auto L = values<SQLLEN>(700, len_value);
    auto U = values<SQLULEN>(700, [](std::size_t i) { return static_cast<SQLULEN>(len_value(i)); });
    std::vector<std::int16_t> S2(S.size());
    std::vector<std::int32_t> I2(I.size());
    std::vector<std::int64_t> Q2(Q.size());
    std::vector<SQLLEN> L2(L.size());
    std::vector<SQLULEN> U2(U.size());
    RpcArgDesc in[] = {rec(S.data(), S.size() * 2), rec(I.data(), I.size() * 4), rec(Q.data(), Q.size() * 8),
                       rec(L.data(), L.size() * sizeof(SQLLEN)), rec(U.data(), U.size() * sizeof(SQLULEN))};
    RpcArgDesc out[] = {rec(S2.data(), S2.size() * 2), rec(I2.data(), I2.size() * 4), rec(Q2.data(), Q2.size() * 8),
                        rec(L2.data(), L2.size() * sizeof(SQLLEN)), rec(U2.data(), U2.size() * sizeof(SQLULEN))};
    RpcWord aw[] = {w(&in[0]), w(&in[1]), w(&in[2]), w(&in[3]), w(&in[4]),
                    w(&out[0]), w(&out[1]), w(&out[2]), w(&out[3]), w(&out[4])};
    ASSERT_EQ(RPCExec(h, "echo_arrays", 10, aw), 0);
    // The length arrays are not compared here: len_value gives numbers outside 32 bits, so L2 need
    // not equal L. The recorded bytes are what pins them down.
    EXPECT_EQ(S2, S);

    std::vector<std::size_t> blocks = {9000};
    if (v.beyond_window)
        blocks.push_back(33000);
    for (std::size_t n : blocks) {
        // Above 32768 bytes the block is random, so it hardly compresses. The 9000-byte block is
        // repetitive text, which compresses well where compression is on.
        std::string text = n > 32768 ? random_bytes(n) : rows_text(n);
        std::string back(n, '\0');
        RpcArgDesc bi = rec(text.data(), n);
        RpcArgDesc bo = rec(back.data(), n);
        RpcWord bw[] = {w(&bi), w(&bo)};
        ASSERT_EQ(RPCExec(h, "echo_block", 2, bw), 0);
        EXPECT_EQ(back, text);
    }

    std::int32_t i32 = -123456;
    SQLLEN l = -4;
    std::string cells = rows_text(3000);
    std::vector<SQLLEN> ind = values<SQLLEN>(400, len_value);
    std::vector<RpcWvItem> wi = {
        {&i32, 4, static_cast<std::int32_t>(RPC_ARG_INT32)},
        {&l, sizeof l, static_cast<std::int32_t>(RPC_ARG_SQLLEN)},
        {cells.data(), static_cast<std::int32_t>(cells.size()), static_cast<std::int32_t>(RPC_ARG_BLOCK)},
        {ind.data(), static_cast<std::int32_t>(ind.size() * sizeof(SQLLEN)), static_cast<std::int32_t>(RPC_ARG_SQLLEN_ARRAY)},
        {nullptr, 0, 0},
    };
    std::int32_t i32b = 0;
    SQLLEN lb = 0;
    std::string cells_b(cells.size(), '\0');
    std::vector<SQLLEN> ind_b(ind.size());
    std::vector<RpcWvItem> wo = {
        {&i32b, 4, static_cast<std::int32_t>(RPC_ARG_INT32)},
        {&lb, sizeof lb, static_cast<std::int32_t>(RPC_ARG_SQLLEN)},
        {cells_b.data(), static_cast<std::int32_t>(cells_b.size()), static_cast<std::int32_t>(RPC_ARG_BLOCK)},
        {ind_b.data(), static_cast<std::int32_t>(ind_b.size() * sizeof(SQLLEN)), static_cast<std::int32_t>(RPC_ARG_SQLLEN_ARRAY)},
        {nullptr, 0, 0},
    };
    // For the variant arrays rec is given the number of items, five, where the other calls pass
    // bytes.
    RpcArgDesc wvi = rec(wi.data(), wi.size());
    RpcArgDesc wvo = rec(wo.data(), wo.size());
    RpcWord ww[] = {w(&wvi), w(&wvo)};
    ASSERT_EQ(RPCExec(h, "echo_wv", 2, ww), 0);
    EXPECT_EQ(cells_b, cells);
}

// Serves the test catalogue on fd until the client leaves.
pid_t start_serving(int fd, const Variant &v)
{
    return fork_peer([fd, v] {
        RpcHandle *s = RPCAllocHandle();
        // Compression, byte order, mode, function table and transport options are set before
        // RPCConnect, because the negotiation takes place there.
        rpc_test_set_compression(s, v.compress);
        if (v.server_other_order)
            rpc_test_pretend_other_order(s);
        RPCInitialise(s, RPC_MODE_SERVER, fd);
        RPCExport(s, test_table().data());
        RPCSetTransportOpts(s, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (RPCConnect(s, iface, 1, 0) != 0)
            return 100;
        RPCRun(s);
        return RPCReportError(s, nullptr);
    });
}

std::string golden_path(const Variant &v, const char *direction)
{
    // Without QM_SOURCE_DIR the path starts at the current directory, so the test must then be run
    // from the top of the source tree. An example is tests/rpc/golden/wire_lzo_request.bin.
    const char *src = std::getenv("QM_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/rpc/golden/wire_" + v.name + "_" + direction + ".bin";
}

void compare_with_golden(const std::string &got, const std::string &path)
{
    // When captures are being written the test passes without comparing anything.
    if (std::getenv("QM_WRITE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f.good()) << "no capture at " << path;
    const std::string want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    // Both checks are needed. If want has 10 bytes and got has the same 10 plus 2 more, at is 10
    // and the second check passes; the sizes reveal the difference.
    EXPECT_EQ(got.size(), want.size()) << path;
    EXPECT_EQ(at, want.size()) << path << ": the bytes differ from offset " << at;
}

class WireCapture : public ::testing::TestWithParam<Variant> {};

TEST_P(WireCapture, BothDirectionsMatchTheKeptCapture)
{
    const Variant &v = GetParam();
    int client_pair[2];
    int server_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client_pair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, server_pair), 0);
    // The server is forked before the relay starts its thread, because a fork copies just the
    // calling thread and could leave a lock held in the child.
    const pid_t pid = start_serving(server_pair[0], v);
    // The server's end must not stay open here; if it did, the relay would see no end of data when
    // the serving process exits, and join would not return.
    close(server_pair[0]);
    {
        Relay relay(client_pair[1], server_pair[1]);
        RpcHandle *h = RPCAllocHandle();
        rpc_test_set_compression(h, v.compress);
        if (v.client_other_order)
            rpc_test_pretend_other_order(h);
        RPCInitialise(h, RPC_MODE_CLIENT, client_pair[0]);
        RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(RPCConnect(h, iface, 1, 0), 0);
        // The connect is complete, so the recordings count from the first call on.
        relay.mark();
        make_calls(h, v);
        RPCDisconnect(h);
        RPCTerminate(h);
        RPCFreeHandle(h);
        // shutdown ends the stream even if the forked process still holds a copy of this
        // descriptor, which a close alone would not do. The relay passes the end on, and the
        // server's run stops.
        shutdown(client_pair[0], SHUT_WR);
        EXPECT_EQ(wait_peer(pid), RPC_TRANSPORT);  // the client left between calls
        // The comparison waits for the relay to finish, so the last bytes of both directions are
        // in the recordings.
        relay.join();
        compare_with_golden(relay.after_mark(0), golden_path(v, "request"));
        compare_with_golden(relay.after_mark(1), golden_path(v, "reply"));
    }
    // The descriptors are closed after the block because the relay uses them until it is
    // destroyed.
    for (int fd : {client_pair[0], client_pair[1], server_pair[1]})
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(Variants, WireCapture, ::testing::ValuesIn(variants),
                         [](const ::testing::TestParamInfo<Variant> &i) { return std::string(i.param.name); });

}  // namespace

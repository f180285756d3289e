// Calls between two processes over loopback TCP for every argument kind,
// with and without compression and with byte swapping forced; the request
// and reply bytes of the encodings and frames, checked on the wire; and the
// server's and client's answers to broken messages.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sql.h>
#include <sqlext.h>
#include <string_view>
#include <vector>

#include "rpc_call_test_util.h"
#include "rpc_kinds.h"
#include "rpc_marshal.h"
#include "rpc_stream.h"

using namespace rpctest;

namespace {

struct Mode {
    bool compress;
    bool server_pretends;  // the server behaves as a machine of the other byte order
    bool client_pretends;
};

class RoundTrip : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        const Mode m = GetParam();
        peer = std::make_unique<Loopback>(ServerOptions{nullptr, m.server_pretends, m.compress}, m.compress,
                                          m.client_pretends);
        ASSERT_NE(peer->client, nullptr);
        c = peer->client;
        const bool swap = m.server_pretends || m.client_pretends;
        const std::uint32_t want = (m.compress ? 0x30u : 0u) | (swap ? 0x40u : 0u);
        ASSERT_EQ(c->negotiated_flags & 0x70u, want);
    }
    void TearDown() override { EXPECT_EQ(peer->finish(), RPC_TRANSPORT); }
    std::unique_ptr<Loopback> peer;
    RpcHandle *c = nullptr;
};

TEST_P(RoundTrip, ScalarsOfEveryKind)
{
    struct Case {
        std::int16_t s;
        std::int32_t i;
        std::int64_t q;
        SQLLEN l, l_back;
        SQLULEN u, u_back;
        std::uint32_t h;
    } cases[] = {
        {1, 2, 3, 4, 4, 5, 5, 6},
        {-1, -1, -1, -1, -1, 0, 0, 0xFFFFFFFFu},
        {INT16_MIN, INT32_MIN, INT64_MIN, -3, -3, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x01020304u},
        {INT16_MAX, INT32_MAX, INT64_MAX, -4, -4, 0x80000000u, 0x80000000u, 0x80000000u},
        {0x1234, 0x12345678, 0x0102030405060708, 2147483647, 2147483647, 4294967296ull, 4294967295u, 7},
        // SQLLEN beyond the wire's 32 bits clamps to its range.
        {0, 0, 0, 2147483648ll, 2147483647, UINT64_MAX, 4294967295u, 0},
        {0, 0, 0, -2147483649ll, INT32_MIN, 0, 0, 0},
    };
    for (const auto &k : cases) {
        std::int16_t s = 0;
        std::int32_t i = 0;
        std::int64_t q = 0;
        SQLLEN l = 0;
        SQLULEN u = 0;
        std::uint32_t h = 0;
        RpcWord words[] = {rpc_word(k.s), rpc_word(k.i), rpc_word(k.q), rpc_word(k.l), static_cast<RpcWord>(k.u),
                           rpc_word(k.h), w(&s), w(&i), w(&q), w(&l), w(&u), w(&h)};
        ASSERT_EQ(RPCExec(c, "echo_scalars", 12, words), 0) << RPCReportError(c, nullptr);
        EXPECT_EQ(s, k.s);
        EXPECT_EQ(i, k.i);
        EXPECT_EQ(q, k.q);
        EXPECT_EQ(l, k.l_back) << k.l;
        EXPECT_EQ(u, k.u_back) << k.u;
        EXPECT_EQ(h, k.h);
    }
    std::int16_t v = 41;
    RpcWord words[] = {w(&v)};
    ASSERT_EQ(RPCExec(c, "inout", 1, words), 0);
    EXPECT_EQ(v, 42);
}

TEST_P(RoundTrip, ArraysOfEveryKindAndTheCallersArraysStayAsTheyWere)
{
    std::int16_t s[] = {1, -2, 0x1234};
    std::int32_t i[] = {1, -2, 0x12345678};
    std::int64_t q[] = {1, -2, 0x0102030405060708};
    SQLLEN l[] = {-1, -3, -4, 2147483647, 2147483648ll};
    // SQLULEN arrays hold octet lengths: the negative markers survive the
    // 4-byte wire, sizes beyond it clamp.
    SQLULEN u[] = {0, static_cast<SQLULEN>(SQL_NO_TOTAL), static_cast<SQLULEN>(SQL_NULL_DATA),
                   2147483647u, 2147483648u};
    const SQLLEN l_back[] = {-1, -3, -4, 2147483647, 2147483647};
    const SQLULEN u_back[] = {0, static_cast<SQLULEN>(SQL_NO_TOTAL), static_cast<SQLULEN>(SQL_NULL_DATA),
                              2147483647u, 2147483647u};
    std::int16_t s2[3] = {};
    std::int32_t i2[3] = {};
    std::int64_t q2[3] = {};
    SQLLEN l2[5] = {};
    SQLULEN u2[5] = {};
    auto rec = [](void *p, std::size_t n) { return RpcArgDesc{0, nullptr, static_cast<std::int32_t>(n), reinterpret_cast<std::uintptr_t>(p), 0}; };
    RpcArgDesc in[] = {rec(s, sizeof s), rec(i, sizeof i), rec(q, sizeof q), rec(l, sizeof l), rec(u, sizeof u)};
    RpcArgDesc out[] = {rec(s2, sizeof s2), rec(i2, sizeof i2), rec(q2, sizeof q2), rec(l2, sizeof l2), rec(u2, sizeof u2)};
    RpcWord words[10];
    for (int k = 0; k < 5; ++k) {
        words[k] = w(&in[k]);
        words[5 + k] = w(&out[k]);
    }
    ASSERT_EQ(RPCExec(c, "echo_arrays", 10, words), 0) << RPCReportError(c, nullptr);
    EXPECT_EQ(std::memcmp(s2, s, sizeof s), 0);
    EXPECT_EQ(std::memcmp(i2, i, sizeof i), 0);
    EXPECT_EQ(std::memcmp(q2, q, sizeof q), 0);
    EXPECT_EQ(std::memcmp(l2, l_back, sizeof l2), 0);
    EXPECT_EQ(std::memcmp(u2, u_back, sizeof u2), 0);
    // Output records carry local lengths and the catalogue's flags.
    EXPECT_EQ(out[3].size, static_cast<std::int32_t>(sizeof l2));
    EXPECT_EQ(out[3].flags, RPC_ARG_SQLLEN_ARRAY | OUT);
    EXPECT_EQ(s[2], 0x1234);
    EXPECT_EQ(l[4], 2147483648ll);
}

TEST_P(RoundTrip, BlocksAcrossTheCompressionBoundariesAndFrames)
{
    for (std::size_t n : {0u, 1u, 499u, 500u, 4089u, 4090u, 10000u, 32768u, 32769u, 100000u}) {
        std::string data = pattern(n);
        std::vector<char> back(n + 1, 'z');
        RpcArgDesc in{0, nullptr, static_cast<std::int32_t>(n), reinterpret_cast<std::uintptr_t>(data.data()), 0};
        RpcArgDesc out{0, nullptr, static_cast<std::int32_t>(n + 1), reinterpret_cast<std::uintptr_t>(back.data()), 0};
        RpcWord words[] = {w(&in), w(&out)};
        ASSERT_EQ(RPCExec(c, "echo_block", 2, words), 0) << n;
        ASSERT_EQ(out.size, static_cast<std::int32_t>(n));
        EXPECT_EQ(std::string(back.data(), n), data) << n;
        EXPECT_EQ(back[n], 'z');
    }
}

TEST_P(RoundTrip, OutputBlocksAllocatedTruncatedOrEmpty)
{
    // Capacity 0: the runtime allocates, the caller frees.
    RpcArgDesc out{};
    RpcWord words[] = {rpc_word(11), w(&out)};
    ASSERT_EQ(RPCExec(c, "give_block", 2, words), 0);
    ASSERT_EQ(out.size, 11);
    ASSERT_NE(out.value, 0u);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(out.value)[10], pattern_byte(10));
    std::free(reinterpret_cast<void *>(out.value));

    // A length of 0 leaves the caller's buffer untouched.
    char keep[4] = {'k', 'k', 'k', 'k'};
    RpcArgDesc zero{0, nullptr, 4, reinterpret_cast<std::uintptr_t>(keep), 0};
    RpcWord zw[] = {rpc_word(0), w(&zero)};
    ASSERT_EQ(RPCExec(c, "give_block", 2, zw), 0);
    EXPECT_EQ(zero.size, 0);
    EXPECT_EQ(keep[0], 'k');

    // A text given with size -3 comes back with its NUL.
    RpcArgDesc text{};
    RpcWord tw[] = {w(&text)};
    ASSERT_EQ(RPCExec(c, "give_text", 1, tw), 0);
    ASSERT_EQ(text.size, 6);
    EXPECT_STREQ(reinterpret_cast<char *>(text.value), "hello");
    std::free(reinterpret_cast<void *>(text.value));
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip,
                         ::testing::Values(Mode{false, false, false}, Mode{true, false, false},
                                           Mode{false, true, false}, Mode{true, true, false},
                                           Mode{false, false, true}, Mode{true, false, true}),
                         [](const auto &info) {
                             return std::string(info.param.compress ? "Compressed" : "Raw") +
                                    (info.param.server_pretends  ? "ServerOfOtherOrder"
                                     : info.param.client_pretends ? "ClientOfOtherOrder"
                                                                  : "SameOrder");
                         });

TEST(CallFailures, UnknownNamesAndWrongArgumentCounts)
{
    Loopback peer;
    ASSERT_NE(peer.client, nullptr);
    RpcHandle *c = peer.client;
    static int calls = 0;
    static int last = 0;
    RPCSetError(c, [](int code, std::uintptr_t) { ++calls, last = code; }, 0);

    EXPECT_EQ(RPCExec(c, "no_such_call", 0, nullptr), 1);
    EXPECT_EQ(last, RPC_NONAME);
    // One missing name does not block later calls.
    std::int32_t seen = 0;
    RpcWord sw[] = {rpc_word(1), w(&seen)};
    EXPECT_EQ(RPCExec(c, "seen_int16", 2, sw), 0);
    EXPECT_EQ(seen, 1);

    RpcWord one[] = {rpc_word(1)};
    EXPECT_EQ(RPCExec(c, "seen_int16", 1, one), 1);
    EXPECT_EQ(last, RPC_BADARG);
    // Every later call fails at once, without another callback.
    EXPECT_EQ(RPCExec(c, "seen_int16", 2, sw), 1);
    EXPECT_EQ(calls, 2);
}

// ---- The request bytes on the wire ------------------------------------------

// A client whose server is the test; replies are preloaded.
struct WireClient : InProcClient {
    explicit WireClient(const PeerParams &p, std::vector<std::string> replies = {})
        : InProcClient(server_negotiation(p), replies)
    {
    }
    std::vector<std::string> request_frames()
    {
        auto all = sent();
        all.erase(all.begin());  // the parameter text
        return all;
    }
};

std::string reply_i32_i32(const char *call, std::int32_t a, std::int32_t b)
{
    return Bytes().u8('D').le(test_ordinal(call)).le(a).le(b).b;
}

std::string sink_request_head(std::int32_t len)
{
    return Bytes().u8('D').le(test_ordinal("sink_block")).le(len).b;
}

TEST(ReplyChecks, AnOutputLongerThanTheCallersBufferIsRefused)
{
    std::string reply = Bytes().u8('D').le(test_ordinal("give_block")).le(std::int32_t{11}).raw(pattern(11)).b;
    WireClient c({}, {reply});
    char small[10] = {};
    RpcArgDesc out{0, nullptr, 10, reinterpret_cast<std::uintptr_t>(small), 0};
    RpcWord words[] = {rpc_word(11), w(&out)};
    EXPECT_EQ(RPCExec(c.h, "give_block", 2, words), 1);
    EXPECT_EQ(c.code(), RPC_TRUNC);
    EXPECT_EQ(small[0], 0);
    // The capacity went out as 10.
    auto f = c.request_frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], Bytes().u8('D').le(test_ordinal("give_block")).le(std::int32_t{11}).le(std::int32_t{10}).b);

    std::string not_d = Bytes().u8('E').le(test_ordinal("give_block")).le(std::int32_t{0}).b;
    WireClient e({}, {not_d});
    RpcArgDesc any{};
    RpcWord ew[] = {rpc_word(0), w(&any)};
    EXPECT_EQ(RPCExec(e.h, "give_block", 2, ew), 1);
    EXPECT_EQ(e.code(), RPC_BADSTR);
}

TEST(WireBytes, APeerOfOtherOrderGetsEveryIntegerInItsOrder)
{
    PeerParams other;
    other.mark = reversed_mark();
    WireClient c(other, {Bytes().u8('D').le(std::int16_t{0}).le(std::int32_t{5}).b});
    std::int32_t seen = 0;
    RpcWord words[] = {rpc_word(0x0102), w(&seen)};
    ASSERT_EQ(RPCExec(c.h, "seen_int16", 2, words), 0);
    EXPECT_EQ(seen, 5);  // the reply is read as it stands
    auto f = c.request_frames();
    ASSERT_EQ(f.size(), 1u);
    const auto ord = static_cast<std::uint16_t>(test_ordinal("seen_int16"));
    EXPECT_EQ(f[0], Bytes().u8('D').u8(ord >> 8).u8(ord & 0xFF).u8(1).u8(2).b);
}

TEST(WireBytes, BlocksBelowTheWindowGoRawWithinItCompressedAboveItRaw)
{
    PeerParams compressing;
    for (std::int32_t n : {499, 500, 32768, 32769}) {
        WireClient c(compressing, {reply_i32_i32("sink_block", n, 0)});
        ASSERT_EQ(c.connect_rc, 0);
        std::string data = pattern(static_cast<std::size_t>(n));
        RpcArgDesc in{0, nullptr, n, reinterpret_cast<std::uintptr_t>(data.data()), 0};
        std::int32_t len = 0, sum = 0;
        RpcWord words[] = {w(&in), w(&len), w(&sum)};
        ASSERT_EQ(RPCExec(c.h, "sink_block", 3, words), 0) << n;
        std::string all;
        for (auto &f : c.request_frames())
            all += f;
        ASSERT_EQ(all.substr(0, 7), sink_request_head(n));
        if (n == 500 || n == 32768) {
            std::int32_t clen;
            std::memcpy(&clen, all.data() + 7, 4);
            ASSERT_EQ(all.size(), 11u + static_cast<std::size_t>(clen)) << n;
            std::string back(static_cast<std::size_t>(n), '\0');
            lzo_uint got = static_cast<lzo_uint>(n);
            ASSERT_EQ(lzo1x_decompress_safe(reinterpret_cast<const unsigned char *>(all.data() + 11),
                                            static_cast<lzo_uint>(clen), reinterpret_cast<unsigned char *>(back.data()),
                                            &got, nullptr),
                      LZO_E_OK);
            EXPECT_EQ(back, data) << n;
        } else {
            EXPECT_EQ(all.substr(7), data) << n;
        }
    }
}

TEST(WireBytes, TextsSwappedArraysAndFramesAsSpecified)
{
    // A text of size -3 goes out with its NUL; no text as length 0.
    {
        WireClient c({}, {reply_i32_i32("sink_block", 4, 0)});
        char abc[] = "abc";
        RpcArgDesc in{0, nullptr, -3, reinterpret_cast<std::uintptr_t>(abc), 0};
        std::int32_t len, sum;
        RpcWord words[] = {w(&in), w(&len), w(&sum)};
        ASSERT_EQ(RPCExec(c.h, "sink_block", 3, words), 0);
        auto f = c.request_frames();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0], sink_request_head(4) + std::string("abc\0", 4));
    }
    // With swapping an int16 array 1, 2 goes out as 00 01 00 02; the
    // caller's array is unchanged.
    {
        PeerParams other;
        other.mark = reversed_mark();
        WireClient c(other, {Bytes().u8('D').le(std::int16_t{0}).le(std::int32_t{0}).b + std::string(4 * 4, '\0') +
                             std::string(4 * 5, '\0')});
        std::int16_t s[] = {1, 2};
        RpcArgDesc in[5] = {{0, nullptr, 4, reinterpret_cast<std::uintptr_t>(s), 0}};
        RpcArgDesc out[5] = {};
        RpcWord words[10];
        for (int k = 0; k < 5; ++k) {
            words[k] = w(&in[k]);
            words[5 + k] = w(&out[k]);
        }
        RPCExec(c.h, "echo_arrays", 10, words);
        auto f = c.request_frames();
        ASSERT_FALSE(f.empty());
        const std::string expected = std::string("D", 1) + std::string{static_cast<char>(0), static_cast<char>(test_ordinal("echo_arrays"))} +
                                     std::string("\0\0\0\4\0\1\0\2", 8);
        EXPECT_EQ(f[0].substr(0, expected.size()), expected);
        EXPECT_EQ(s[0], 1);
        EXPECT_EQ(s[1], 2);
    }
    // One frame exactly (4096 bytes), one byte more, and many frames; the
    // compression is off so that the sizes are the block's own.
    struct FrameCase {
        std::int32_t n;
        std::vector<std::size_t> frames;
    } cases[] = {{4089, {4096}}, {4090, {4096, 1}}, {3 * 4096, {4096, 4096, 4096, 7}}};
    for (const auto &k : cases) {
        PeerParams raw;
        raw.compress = "0";
        WireClient c(raw, {reply_i32_i32("sink_block", k.n, 0)});
        std::string data = pattern(static_cast<std::size_t>(k.n));
        RpcArgDesc in{0, nullptr, k.n, reinterpret_cast<std::uintptr_t>(data.data()), 0};
        std::int32_t len, sum;
        RpcWord words[] = {w(&in), w(&len), w(&sum)};
        ASSERT_EQ(RPCExec(c.h, "sink_block", 3, words), 0);
        std::vector<std::size_t> sizes;
        for (auto &f : c.request_frames())
            sizes.push_back(f.size());
        EXPECT_EQ(sizes, k.frames) << k.n;
    }
}

TEST(WireBytes, AReaderTakesTheScalarAfterAFullFrameFromTheNextFrame)
{
    InProcServer s(uncompressed().text());
    ASSERT_EQ(s.connect_rc, 0);
    // The request's block ends exactly at the end of its first frame; the
    // capacity scalar that follows starts the second frame.
    const std::int32_t n = 4096 - 7;
    std::string frame1 = Bytes().u8('D').le(test_ordinal("echo_block")).le(n).b + pattern(static_cast<std::size_t>(n));
    std::string frame2 = Bytes().le(std::int32_t{n}).b;
    EXPECT_EQ(s.serve({frame1, frame2}), RPC_TRANSPORT);
    auto r = s.replies();
    // The reply of 7 + 4089 bytes fills exactly one frame.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 4096u);
    EXPECT_EQ(r[0].substr(7), pattern(static_cast<std::size_t>(n)));
}

TEST(WireBytes, FramesTowardsAVmsClientHold1024Bytes)
{
    PeerParams vms;
    vms.type = "OpenVMS";
    vms.compress = "0";
    InProcServer s(vms.text());
    std::string req = Bytes().u8('D').le(test_ordinal("give_block")).le(std::int32_t{3000}).le(std::int32_t{3000}).b;
    EXPECT_EQ(s.serve({req}), RPC_TRANSPORT);
    std::vector<std::size_t> sizes;
    for (auto &f : s.replies())
        sizes.push_back(f.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024, 959}));
}

// ---- The server's decoder against broken requests ---------------------------

TEST(ServerDecoder, BrokenRequestsEndTheLoopWithTheirCode)
{
    const auto ord = [](const char *n) { return test_ordinal(n); };
    struct Case {
        const char *what;
        std::vector<std::string> frames;
        int code;
    } cases[] = {
        {"ordinal beyond the catalogue", {Bytes().u8('D').le(std::int16_t{200}).b}, RPC_BADFUNC},
        {"negative ordinal", {Bytes().u8('D').le(std::int16_t{-1}).b}, RPC_BADFUNC},
        {"first frame without D", {Bytes().u8('X').le(ord("inout")).le(std::int16_t{1}).b}, RPC_BADSTR},
        {"empty frame", {""}, RPC_EPKT},
        {"scalar cut by the frame's end", {Bytes().u8('D').le(ord("seen_int16")).u8(1).b, "\1"}, RPC_SRTPKT},
        {"compressed length above the area",
         {Bytes().u8('D').le(ord("sink_block")).le(std::int32_t{600}).le(std::int32_t{40000}).b}, RPC_DECOMP},
        {"compressed length 0", {Bytes().u8('D').le(ord("sink_block")).le(std::int32_t{600}).le(std::int32_t{0}).b}, RPC_DECOMP},
        {"corrupt compressed bytes",
         {Bytes().u8('D').le(ord("sink_block")).le(std::int32_t{600}).le(std::int32_t{20}).raw(std::string(20, '\xff')).b},
         RPC_DECOMP},
        {"block announced longer than sent", {Bytes().u8('D').le(ord("echo_block")).le(std::int32_t{0x7FFFFFFF}).raw("abc").b},
         RPC_TRANSPORT},
        {"wv with a type byte of no kind",
         {Bytes().u8('D').le(ord("echo_wv")).le(std::int32_t{1}).u8(8).b}, RPC_FUNCFAIL},
        {"wv with type byte 20", {Bytes().u8('D').le(ord("echo_wv")).le(std::int32_t{1}).u8(20).b}, RPC_FUNCFAIL},
        {"wv with a negative count", {Bytes().u8('D').le(ord("echo_wv")).le(std::int32_t{-1}).b}, RPC_FUNCFAIL},
        {"wv count beyond the bytes", {Bytes().u8('D').le(ord("echo_wv")).le(std::int32_t{0x7FFFFFFF}).u8(0).b},
         RPC_TRANSPORT},
    };
    for (const auto &k : cases) {
        InProcServer s(PeerParams{}.text());
        ASSERT_EQ(s.connect_rc, 0);
        EXPECT_EQ(s.serve(k.frames), k.code) << k.what;
        EXPECT_TRUE(s.replies().empty()) << k.what;
    }
}

TEST(ServerDecoder, HugeOutputCapacitiesAreBoundedAndZeroed)
{
    InProcServer s(uncompressed().text());
    // give_block with n = 0 and a capacity of 2 GB: the server allocates at
    // most its limit and answers a zero length.
    std::string req = Bytes().u8('D').le(test_ordinal("give_block")).le(std::int32_t{0}).le(std::int32_t{0x7FFFFFFF}).b;
    EXPECT_EQ(s.serve({req}), RPC_TRANSPORT);
    auto r = s.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], Bytes().u8('D').le(test_ordinal("give_block")).le(std::int32_t{0}).b);
}

TEST(ServerDecoder, AnOutputTakesADriversTerminatorsBeforeAndAfterItAndSendsOnlyItself)
{
    // give_block with n = -1 writes like a driver told 0 bytes (a terminator
    // before the block) and like one that fills it (a terminator after it):
    // both stay inside what the runtime allocated (the sanitizer build
    // checks), and only the block goes back.
    for (const std::int32_t capacity : {1, 8, 300}) {
        InProcServer s(uncompressed().text());
        const std::string req =
            Bytes().u8('D').le(test_ordinal("give_block")).le(std::int32_t{-1}).le(capacity).b;
        EXPECT_EQ(s.serve({req}), RPC_TRANSPORT);
        auto r = s.replies();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], Bytes().u8('D').le(test_ordinal("give_block")).le(capacity).raw(pattern(capacity)).b)
            << "capacity " << capacity;
    }
}

TEST(ServerDecoder, ALengthAHandlerOverstatesIsClampedToTheBuffer)
{
    InProcServer s(uncompressed().text());
    // give_block asked for 50 bytes into a capacity of 8: only 8 go back.
    std::string req = Bytes().u8('D').le(test_ordinal("give_block")).le(std::int32_t{50}).le(std::int32_t{8}).b;
    EXPECT_EQ(s.serve({req}), RPC_TRANSPORT);
    auto r = s.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 7u + 8u);
}

// The kernel's count of a process's memory, in KiB (VmPeak: address space;
// VmHWM: resident), or -1.
long status_kib(pid_t pid, const char *key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// A block announced as 2 GiB whose bytes then stream in: the server's
// memory, address space included, follows what arrived, never what was
// announced (the realloc steps of the growing buffer, and under ASan its
// quarantine, allow a few times what came).
TEST(ServerDecoder, AnAnnouncedBlockTakesMemoryOnlyAsItsBytesArrive)
{
    constexpr long streamed = 32L << 20;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(write_msg(fds[1], with_nul(uncompressed().text())));
    const pid_t server = fork_peer([&] {
        close(fds[1]);
        RpcHandle *h = RPCAllocHandle();
        RPCInitialise(h, RPC_MODE_SERVER, fds[0]);
        RPCExport(h, test_table().data());
        RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (RPCConnect(h, iface, 1, 0) != 0)
            return 100;
        RPCRun(h);
        return RPCReportError(h, nullptr);
    });
    close(fds[0]);
    std::string m;
    while (read_msg(fds[1], &m) && m != "C") {
    }
    ASSERT_EQ(m, "C");
    const long peak_before = status_kib(server, "VmPeak:");
    const long resident_before = status_kib(server, "VmHWM:");
    ASSERT_GT(peak_before, 0);

    std::string frame = sink_request_head(0x7FFFFFFF);
    frame += pattern(static_cast<std::size_t>(RPC_FRAME_SIZE) - frame.size());
    long sent = 0;
    while (sent < streamed && write_msg(fds[1], frame)) {
        sent += static_cast<long>(frame.size());
        frame = pattern(RPC_FRAME_SIZE);
    }
    ASSERT_GE(sent, streamed);
    const long bound_kib = 4 * streamed / 1024 + 16 * 1024;
    EXPECT_LT(status_kib(server, "VmPeak:") - peak_before, bound_kib) << "address space taken ahead of the bytes";
    EXPECT_LT(status_kib(server, "VmHWM:") - resident_before, bound_kib);
    close(fds[1]);
    EXPECT_EQ(wait_peer(server), RPC_TRANSPORT);
}

// ---- The server's admission routine ------------------------------------------

// What the test's admission routine answers: limits for every call, and a
// refusal for one call.
struct AdmitRule {
    const char *refused = nullptr;
    std::int32_t max_input = 0;
    std::int64_t max_output = 0;
};

// Whether every refusal so far saw each block, array and variant array of
// its call empty.
bool refusals_saw_empty = true;

// The refusal: the result (the last argument, when a scalar) := -1.
int refuse_last(RpcArgDesc *first)
{
    int last = 0;
    for (int i = 0; i < RPC_MAX_ARGS && first[i].flags != 0; ++i) {
        const std::uint32_t kind = rpc_kind(first[i].flags);
        if ((rpc_is_data(kind) && (first[i].value != 0 || first[i].size != 0)) ||
            (kind == RPC_ARG_WV && first[i].value != 0))
            refusals_saw_empty = false;
        last = i;
    }
    RpcArgDesc *c = first + last;
    if (rpc_is_scalar(rpc_kind(c->flags)))
        __RPCsetarg(&c, static_cast<std::uint64_t>(-1), 0, 0, nullptr);
    return 0;
}

RpcAdmission admit_by_rule(RpcHandle *, const RpcFuncDef *call, void *argument)
{
    const auto *rule = static_cast<const AdmitRule *>(argument);
    const bool refused = rule->refused != nullptr && std::strcmp(call->name, rule->refused) == 0;
    return RpcAdmission{rule->max_input, rule->max_output, refused ? refuse_last : nullptr};
}

struct AdmitCase {
    const char *what;
    bool compressing;
    AdmitRule rule;
    std::vector<std::string> frames;
    std::vector<std::string> replies;  // a failed request: none
    int code;                          // RPC_TRANSPORT: served to the end of the stream
};

std::string seen_int16_request(std::int16_t v)
{
    return Bytes().u8('D').le(test_ordinal("seen_int16")).le(v).b;
}

std::string seen_int16_reply(std::int16_t v)
{
    return Bytes().u8('D').le(test_ordinal("seen_int16")).le(std::int32_t{v}).b;
}

// A refused call's inputs are read to their end and dropped, whatever their
// kind or encoding (the next request is served as sent), its outputs get no
// buffer, and its reply carries the refusal's result and empty outputs; a
// limit ends the connection before an input's bytes are read, or cuts an
// output's buffer.
TEST(Admission, RefusedCallsReplyEmptyAndLimitsBoundEveryBlock)
{
    const auto ord = [](const char *n) { return test_ordinal(n); };
    constexpr std::int32_t mib = 1 << 20;
    // A 6000-byte block across two full frames.
    std::string two_frames = sink_request_head(6000);
    two_frames += pattern(static_cast<std::size_t>(RPC_FRAME_SIZE) - two_frames.size());
    const std::string second_frame = pattern(6000 - (two_frames.size() - 7));
    const AdmitCase cases[] = {
        {"a block over two frames", false, {"sink_block"}, {two_frames, second_frame, seen_int16_request(7)},
         {reply_i32_i32("sink_block", 0, -1), seen_int16_reply(7)}, RPC_TRANSPORT},
        {"a compressed block, never expanded", true, {"sink_block"},
         {Bytes().u8('D').le(ord("sink_block")).le(std::int32_t{600}).le(std::int32_t{20}).raw(std::string(20, '\xff')).b,
          seen_int16_request(8)},
         {reply_i32_i32("sink_block", 0, -1), seen_int16_reply(8)}, RPC_TRANSPORT},
        {"an input of a negative length", false, {"sink_block"}, {sink_request_head(-3), seen_int16_request(12)},
         {reply_i32_i32("sink_block", 0, -1), seen_int16_reply(12)}, RPC_TRANSPORT},
        {"an output asked at 1 MiB", false, {"echo_block"},
         {Bytes().u8('D').le(ord("echo_block")).le(std::int32_t{3}).raw("abc").le(mib).b, seen_int16_request(9)},
         {Bytes().u8('D').le(ord("echo_block")).le(std::int32_t{0}).b, seen_int16_reply(9)}, RPC_TRANSPORT},
        {"arrays of every kind", false, {"echo_arrays"},
         {Bytes().u8('D').le(ord("echo_arrays")).le(std::int32_t{2}).le(std::int16_t{1}).le(std::int32_t{4})
              .le(std::int32_t{1}).le(std::int32_t{8}).le(std::int64_t{1}).le(std::int32_t{4}).le(std::int32_t{-1})
              .le(std::int32_t{4}).le(std::int32_t{5}).le(mib).le(mib).le(mib).le(mib).le(mib).b,
          seen_int16_request(10)},
         {Bytes().u8('D').le(ord("echo_arrays")).le(std::int32_t{0}).le(std::int32_t{0}).le(std::int32_t{0})
              .le(std::int32_t{0}).le(std::int32_t{0}).b,
          seen_int16_reply(10)},
         RPC_TRANSPORT},
        {"variant arrays in and out", false, {"echo_wv"},
         {Bytes().u8('D').le(ord("echo_wv")).le(std::int32_t{2}).u8(3).le(std::int32_t{3}).raw("abc").u8(1)
              .le(std::int16_t{5}).le(std::int32_t{3}).u8(3).le(mib).u8(1).u8(0).b,
          seen_int16_request(11)},
         {Bytes().u8('D').le(ord("echo_wv")).le(std::int32_t{3}).u8(0).u8(0).u8(0).b, seen_int16_reply(11)},
         RPC_TRANSPORT},
        {"an input at the limit", false, {nullptr, 3},
         {sink_request_head(3) + "abc"}, {reply_i32_i32("sink_block", 3, 'a' + 'b' + 'c')}, RPC_TRANSPORT},
        {"an input above the limit", false, {nullptr, 3}, {sink_request_head(4) + "abcd"}, {}, RPC_BADARG},
        {"an input announced as 2 GiB", false, {nullptr, 4096}, {sink_request_head(0x7FFFFFFF) + "abc"}, {},
         RPC_BADARG},
        {"a refused call's input above the limit", false, {"sink_block", 3}, {sink_request_head(4) + "abcd"}, {},
         RPC_BADARG},
        {"a variant-array item above the limit", false, {nullptr, 3},
         {Bytes().u8('D').le(ord("echo_wv")).le(std::int32_t{1}).u8(3).le(std::int32_t{4}).raw("abcd").b}, {},
         RPC_BADARG},
        {"an output cut to the limit", false, {nullptr, 0, 16},
         {Bytes().u8('D').le(ord("give_block")).le(std::int32_t{50}).le(std::int32_t{1000}).b},
         {Bytes().u8('D').le(ord("give_block")).le(std::int32_t{16}).raw(pattern(16)).b}, RPC_TRANSPORT},
    };
    for (const AdmitCase &k : cases) {
        refusals_saw_empty = true;
        InProcServer s(k.compressing ? PeerParams{}.text() : uncompressed().text());
        ASSERT_EQ(s.connect_rc, 0) << k.what;
        ASSERT_EQ(RPCRegisterAdmitFn(s.h, admit_by_rule, const_cast<AdmitRule *>(&k.rule)), 0);
        EXPECT_EQ(s.serve(k.frames), k.code) << k.what;
        EXPECT_EQ(s.replies(), k.replies) << k.what;
        EXPECT_TRUE(refusals_saw_empty) << k.what;
    }
}

// ---- The call watch ----------------------------------------------------------

struct WatchedCalls {
    std::vector<std::string> events;
    static void begin(void *user, const char *call, std::uint32_t first_handle)
    {
        static_cast<WatchedCalls *>(user)->events.push_back(std::string("begin ") + call + " " +
                                                            std::to_string(first_handle));
    }
    static void end(void *user) { static_cast<WatchedCalls *>(user)->events.push_back("end"); }
};

// The watch is told around each stub, with the call's first input handle
// (0 for a call without one), and not at all for a request that fails before
// its stub runs; the connection's descriptor is the one the handle was given.
TEST(CallWatch, ToldAroundEveryStubWithItsFirstInputHandle)
{
    InProcServer s(uncompressed().text());
    ASSERT_EQ(s.connect_rc, 0);
    EXPECT_EQ(RPCConnectionDescriptor(s.h), s.fds[0]);
    WatchedCalls seen;
    const RpcCallWatch watch{WatchedCalls::begin, WatchedCalls::end, &seen};
    ASSERT_EQ(RPCSetCallWatch(s.h, &watch), 0);
    const std::string scalars = Bytes()
                                    .u8('D')
                                    .le(test_ordinal("echo_scalars"))
                                    .le(std::int16_t{1})
                                    .le(std::int32_t{2})
                                    .le(std::int64_t{3})
                                    .le(std::int32_t{4})
                                    .le(std::uint32_t{5})
                                    .le(std::uint32_t{0xABCD})
                                    .b;
    const std::string inout = Bytes().u8('D').le(test_ordinal("inout")).le(std::int16_t{7}).b;
    const std::string cut = Bytes().u8('D').le(test_ordinal("seen_int16")).u8(1).b;
    EXPECT_EQ(s.serve({scalars, inout, cut, "\1"}), RPC_SRTPKT);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"begin echo_scalars 43981", "end", "begin inout 0", "end"}));
    EXPECT_EQ(s.replies().size(), 2u);
    EXPECT_EQ(RPCSetCallWatch(nullptr, &watch), 1);
    EXPECT_EQ(RPCConnectionDescriptor(nullptr), -1);
}

}  // namespace

// ---- The client's own idea of the catalogue -----------------------------------

// A call that the server announces with other argument kinds than the client
// was built for would be marshalled wrongly: it must count as absent, while
// the calls that agree stay usable.
// An input block that lies whole in one frame is used where it arrived, in
// the receive buffer; when the request goes on into another frame, the
// block first moves into memory of its own, its bytes with it. The user
// name below fills the first frame of a logon exactly; the password comes
// in the second.
std::vector<std::string> logon_over_two_frames(const std::string &user)
{
    return {Bytes().u8('D').le(test_ordinal("authenticate")).le(static_cast<std::int32_t>(user.size())).raw(user).b,
            Bytes().le(std::int32_t{10}).raw(with_nul(test_password)).b};
}

TEST(InPlaceInputs, ABlockInOneFrameStaysInPlaceUntilTheNextFrameAndThenMovesWithItsBytes)
{
    InProcServer s(uncompressed().text());
    ASSERT_EQ(s.connect_rc, 0);
    const std::string user = pattern(RPC_FRAME_SIZE - 7);
    for (const std::string &f : logon_over_two_frames(user))
        write_msg(s.fds[1], f);
    RpcHandle *h = s.h;
    rpc_msg_read_start(h);
    (void)rpc_get_i16(h, "ordinal");
    RpcArgDesc u{RPC_ARG_BLOCK | RPC_ARG_IN, "user", 0, 0, 0};
    ASSERT_TRUE(rpc_get_block_in_place(h, &u, RPC_ARG_BLOCK, rpc_get_data_length(h, "user"), false));
    EXPECT_TRUE(rpc_is_in_place(h, reinterpret_cast<void *>(u.value)));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(u.value), static_cast<std::size_t>(u.size)), user);

    RpcArgDesc pw{RPC_ARG_BLOCK | RPC_ARG_IN, "password", 0, 0, 0};
    ASSERT_TRUE(rpc_get_block_in_place(h, &pw, RPC_ARG_BLOCK, rpc_get_data_length(h, "password"), false));
    EXPECT_FALSE(rpc_is_in_place(h, reinterpret_cast<void *>(u.value))) << "moved before the second frame";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(u.value), static_cast<std::size_t>(u.size)), user);
    EXPECT_TRUE(rpc_is_in_place(h, reinterpret_cast<void *>(pw.value)));
    EXPECT_STREQ(reinterpret_cast<const char *>(pw.value), test_password);
    std::free(reinterpret_cast<void *>(u.value));
    rpc_in_place_clear(h);
}

TEST(InPlaceInputs, BlocksThatCannotStayInPlaceAreCopiedAndEveryCallFreesWhatItTook)
{
    // With compression agreed: a logon whose short user name moves out of
    // its frame, and one whose user name comes compressed (never in place).
    // The stubs see the right password and the sanitizer build sees every
    // copy freed.
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    const std::string user = pattern(600);
    std::vector<unsigned char> packed(user.size() + user.size() / 16 + 67);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint c = 0;
    ASSERT_EQ(lzo1x_1_compress(reinterpret_cast<const unsigned char *>(user.data()), user.size(), packed.data(), &c,
                               work.data()),
              LZO_E_OK);
    InProcServer s(PeerParams{}.text());
    ASSERT_EQ(s.connect_rc, 0);
    std::vector<std::string> frames = logon_over_two_frames(pattern(499));
    frames.push_back(Bytes().u8('D').le(test_ordinal("authenticate")).le(static_cast<std::int32_t>(user.size()))
                         .le(static_cast<std::int32_t>(c)).raw(std::string(packed.begin(), packed.begin() + c))
                         .le(std::int32_t{10}).raw(with_nul(test_password)).b);
    EXPECT_EQ(s.serve(frames), RPC_TRANSPORT);
    const auto r = s.replies();
    ASSERT_EQ(r.size(), 2u);
    for (const std::string &reply : r)
        EXPECT_EQ(reply, Bytes().u8('D').le(test_ordinal("authenticate")).le(std::int32_t{1}).b);
}

TEST(ExpectedCatalogue, ACallWhoseFlagsDifferOrThatTheClientLacksIsAbsent)
{
    std::vector<RpcFuncDef> expected;
    for (const RpcFuncDef &f : test_table()) {
        if (f.name == nullptr)
            break;
        if (std::string_view(f.name) == "give_text")
            continue;  // the client was built without it
        RpcFuncDef e = f;
        e.stub = nullptr;
        if (e.args[0].flags & RPC_ARG_RPCHANDLE)  // never announced by the server
            std::copy(e.args + 1, e.args + RPC_MAX_ARGS, e.args), e.args[RPC_MAX_ARGS - 1] = {};
        if (std::string_view(f.name) == "seen_int16")
            e.args[0].flags = RPC_ARG_INT32 | RPC_ARG_IN;  // the client expects an int32
        expected.push_back(e);
    }
    expected.push_back(RpcFuncDef{});

    int port = 0;
    const int listen_fd = loopback_socket(1, &port);
    const pid_t pid = start_server(listen_fd, {});
    RpcHandle *c = RPCAllocHandle();
    RPCInitialise(c, RPC_MODE_CLIENT, 0);
    const std::string p = port_text(port);
    RPCSetTransportOpts(c, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(RPCExpectCatalogue(c, expected.data()), 0);
    ASSERT_EQ(RPCConnect(c, iface, 1, 0), 0);

    EXPECT_EQ(RPCFuncExists(c, "echo_block"), 1);
    EXPECT_EQ(RPCFuncExists(c, "seen_int16"), 0);
    EXPECT_EQ(RPCFuncExists(c, "give_text"), 0);

    std::int32_t seen = 0;
    RpcWord sw[] = {rpc_word(1), w(&seen)};
    EXPECT_EQ(RPCExec(c, "seen_int16", 2, sw), 1);
    EXPECT_EQ(RPCReportError(c, nullptr), RPC_NOERROR);  // a missing name leaves the handle usable

    unsigned char in[3] = {1, 2, 3}, out[8] = {};
    RpcArgDesc din{RPC_ARG_BLOCK | RPC_ARG_IN, nullptr, 3, reinterpret_cast<std::uintptr_t>(in), 0};
    RpcArgDesc dout{RPC_ARG_BLOCK | RPC_ARG_OUT, nullptr, 8, reinterpret_cast<std::uintptr_t>(out), 0};
    RpcWord bw[] = {w(&din), w(&dout)};
    EXPECT_EQ(RPCExec(c, "echo_block", 2, bw), 0);
    EXPECT_EQ(out[2], 3);

    close_client(c);
    wait_peer(pid);
    close(listen_fd);
}

// The frames of a handle live in its connection's reused buffers: after a
// logon they must not keep the password's bytes for the rest of the
// connection.
TEST(SecretCalls, ALogonLeavesNoPasswordBytesInTheClientsFrames)
{
    Loopback peer;
    ASSERT_NE(peer.client, nullptr);
    char user[] = "alice";
    char pw[] = "s3cret-pw";
    RpcArgDesc u{0, nullptr, -3, reinterpret_cast<std::uintptr_t>(user), 0};
    RpcArgDesc p{0, nullptr, -3, reinterpret_cast<std::uintptr_t>(pw), 0};
    std::int32_t ok = 0;
    RpcWord words[] = {w(&u), w(&p), w(&ok)};
    ASSERT_EQ(RPCExec(peer.client, "authenticate", 3, words), 0);
    EXPECT_EQ(ok, 1);
    RpcNetConnection *c = peer.client->connection;
    const RpcStream *s = c->driver->stream(c->driver_conn);
    const std::string_view sent(reinterpret_cast<const char *>(s->send), RPC_STREAM_SEND_SIZE);
    const std::string_view received(reinterpret_cast<const char *>(s->receive), RPC_STREAM_RECEIVE_SIZE);
    EXPECT_EQ(sent.find("s3cret-pw"), std::string_view::npos);
    EXPECT_EQ(received.find("s3cret-pw"), std::string_view::npos);
}

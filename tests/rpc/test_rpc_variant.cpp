// Variant arrays: round trips between two processes for every item type,
// empty items and items without data; their bytes on the wire; the client's
// refusal of a reply that changes a type, grows a count or overstates a
// length; and the floating-point layout, bit for bit.
#include <bit>
#include <cmath>
#include <limits>

#include <sql.h>
#include <sqlext.h>

#include "rpc_call_test_util.h"
#include "rpc_float.h"

using namespace rpctest;

namespace {

// Builds an item and narrows the length and the type to the 32-bit fields of RpcWvItem. The data
// is referenced, not copied, so it must outlive the call.
RpcWvItem item(void *data, std::size_t len, std::uint32_t type)
{
    return RpcWvItem{data, static_cast<std::int32_t>(len), static_cast<std::int32_t>(type)};
}

// For a variant array the length field holds the number of items, not of bytes. The descriptor
// points into the vector's storage, so the vector must neither grow nor go away before the call
// returns.
RpcArgDesc wv_rec(std::vector<RpcWvItem> &items)
{
    return RpcArgDesc{0, nullptr, static_cast<std::int32_t>(items.size()), reinterpret_cast<std::uintptr_t>(items.data()), 0};
}

// Runs each test twice, against a server of the same byte order and against one that pretends to
// have the other. The parameter is passed on as the second server option.
class VariantRoundTrip : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A server that dies in the middle of a call then gives a failed write that the test can
        // report, instead of a signal that ends the whole run.
        signal(SIGPIPE, SIG_IGN);
        peer = std::make_unique<Loopback>(ServerOptions{nullptr, GetParam(), true});
        ASSERT_NE(peer->client, nullptr);
    }
    std::unique_ptr<Loopback> peer;
};

TEST_P(VariantRoundTrip, EveryItemTypeEmptyItemsAndItemsWithoutData)
{
    // The values have bytes that differ from each other, so a swapped or shifted field cannot pass
    // for the right one: 0x12345678 reversed would be 0x78563412.
    std::int16_t s = -7;
    std::int32_t i = 0x12345678;
    std::int64_t q = -0x0102030405060708;
    std::uint32_t hnd = 0xA1B2C3D4;
    SQLLEN l = -3;
    SQLULEN u = 4294967295u;
    std::string block = pattern(600);  // inside the compression window
    std::int16_t S[] = {1, -2, 3};
    std::int32_t I[] = {1, -2, 3};
    std::int64_t Q[] = {1, -2, INT64_MAX};
    SQLLEN L[] = {-1, -4, 2147483647};
    // SQL_NO_TOTAL is -4, so the cast gives a huge unsigned number that must come back as the same
    // SQLULEN, although array entries travel in four bytes.
    SQLULEN U[] = {0, static_cast<SQLULEN>(SQL_NO_TOTAL), 7};  // octet lengths
    float F[] = {1.5f, -0.0f};
    double D[] = {2.25, -1e300};
    // The positions matter: out lists the same types in the same order, and the checks below
    // address items 6, 10, 14 and 15 by number.
    std::vector<RpcWvItem> in = {
        item(&s, 2, RPC_ARG_INT16), item(&i, 4, RPC_ARG_INT32), item(&q, 8, RPC_ARG_INT64),
        item(&hnd, 4, RPC_ARG_HANDLE), item(&l, sizeof l, RPC_ARG_SQLLEN), item(&u, sizeof u, RPC_ARG_SQLULEN),
        item(block.data(), block.size(), RPC_ARG_BLOCK), item(S, sizeof S, RPC_ARG_INT16_ARRAY),
        item(I, sizeof I, RPC_ARG_INT32_ARRAY), item(Q, sizeof Q, RPC_ARG_INT64_ARRAY),
        item(L, sizeof L, RPC_ARG_SQLLEN_ARRAY), item(U, sizeof U, RPC_ARG_SQLULEN_ARRAY),
        item(F, sizeof F, RPC_ARG_FLOAT_ARRAY), item(D, sizeof D, RPC_ARG_DOUBLE_ARRAY),
        item(nullptr, 0, 0), item(nullptr, 0, RPC_ARG_BLOCK),
    };
    // Output buffers of the same shapes; the block one larger than needed.
    std::int16_t s2 = 0;
    std::int32_t i2 = 0;
    std::int64_t q2 = 0;
    std::uint32_t h2 = 0;
    SQLLEN l2 = 0;
    SQLULEN u2 = 0;
    std::vector<char> block2(700);
    std::int16_t S2[3];
    std::int32_t I2[3];
    std::int64_t Q2[3];
    SQLLEN L2[3];
    SQLULEN U2[3];
    float F2[2];
    double D2[2];
    std::vector<RpcWvItem> out = {
        item(&s2, 2, RPC_ARG_INT16), item(&i2, 4, RPC_ARG_INT32), item(&q2, 8, RPC_ARG_INT64),
        item(&h2, 4, RPC_ARG_HANDLE), item(&l2, sizeof l2, RPC_ARG_SQLLEN), item(&u2, sizeof u2, RPC_ARG_SQLULEN),
        item(block2.data(), block2.size(), RPC_ARG_BLOCK), item(S2, sizeof S2, RPC_ARG_INT16_ARRAY),
        item(I2, sizeof I2, RPC_ARG_INT32_ARRAY), item(Q2, sizeof Q2, RPC_ARG_INT64_ARRAY),
        item(L2, sizeof L2, RPC_ARG_SQLLEN_ARRAY), item(U2, sizeof U2, RPC_ARG_SQLULEN_ARRAY),
        item(F2, sizeof F2, RPC_ARG_FLOAT_ARRAY), item(D2, sizeof D2, RPC_ARG_DOUBLE_ARRAY),
        item(nullptr, 0, 0), item(nullptr, 0, RPC_ARG_BLOCK),
    };
    RpcArgDesc rin = wv_rec(in), rout = wv_rec(out);
    RpcWord words[] = {w(&rin), w(&rout)};
    ASSERT_EQ(RPCExec(peer->client, "echo_wv", 2, words), 0) << RPCReportError(peer->client, nullptr);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(q2, q);
    EXPECT_EQ(h2, hnd);
    EXPECT_EQ(l2, l);
    EXPECT_EQ(u2, u);
    // The call rewrites the length from the 700 bytes offered to the 600 that arrived.
    EXPECT_EQ(out[6].length, 600);
    EXPECT_EQ(std::string(block2.data(), 600), block);
    EXPECT_EQ(std::memcmp(S2, S, sizeof S), 0);
    EXPECT_EQ(std::memcmp(I2, I, sizeof I), 0);
    EXPECT_EQ(std::memcmp(Q2, Q, sizeof Q), 0);
    EXPECT_EQ(std::memcmp(L2, L, sizeof L), 0);
    // The length is given in the caller's widths again: three entries of sizeof(SQLLEN), not the
    // four bytes per entry used on the wire.
    EXPECT_EQ(out[10].length, static_cast<std::int32_t>(sizeof L2));
    EXPECT_EQ(std::memcmp(U2, U, sizeof U), 0);
    EXPECT_EQ(std::memcmp(F2, F, sizeof F), 0);
    EXPECT_EQ(std::memcmp(D2, D, sizeof D), 0);
    EXPECT_EQ(out[14].type, 0);
    EXPECT_EQ(out[15].length, 0);
    // The loop stops before the last item, which is sent as a block without data and comes back
    // with type 0, so its types differ on purpose.
    for (std::size_t k = 0; k + 1 < in.size(); ++k)
        EXPECT_EQ(out[k].type, in[k].type) << k;
    EXPECT_EQ(out[15].type, 0);  // nothing to give into an item without data
}

TEST_P(VariantRoundTrip, FloatsAndDoublesArriveBitForBit)
{
    // Beside zeros, infinities and denormals there are NaNs with payload bits. 0x7FC12345 is a
    // quiet NaN and 0xFF812345 a signalling one, whose bits a careless floating-point operation
    // could change.
    const float fvals[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1e-40f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::bit_cast<float>(0x7FC12345u), std::bit_cast<float>(0xFF812345u), 3.4e38f};
    const double dvals[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), -1e-310,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::bit_cast<double>(0x7FF8000123456789ull), std::bit_cast<double>(0xFFF0000000000001ull),
                            1.7e308};
    float f[std::size(fvals)];
    double dd[std::size(dvals)];
    std::memcpy(f, fvals, sizeof f);
    std::memcpy(dd, dvals, sizeof dd);
    float f2[std::size(fvals)] = {};
    double d2[std::size(dvals)] = {};
    std::vector<RpcWvItem> in = {item(f, sizeof f, RPC_ARG_FLOAT_ARRAY), item(dd, sizeof dd, RPC_ARG_DOUBLE_ARRAY)};
    std::vector<RpcWvItem> out = {item(f2, sizeof f2, RPC_ARG_FLOAT_ARRAY), item(d2, sizeof d2, RPC_ARG_DOUBLE_ARRAY)};
    RpcArgDesc rin = wv_rec(in), rout = wv_rec(out);
    RpcWord words[] = {w(&rin), w(&rout)};
    ASSERT_EQ(RPCExec(peer->client, "echo_wv", 2, words), 0);
    // The bytes are compared because == would not do: a NaN is unequal to itself, and -0.0 equals
    // 0.0.
    EXPECT_EQ(std::memcmp(f2, fvals, sizeof f2), 0);
    EXPECT_EQ(std::memcmp(d2, dvals, sizeof d2), 0);
    // The sender's arrays hold the stored layout, which is the native one.
    EXPECT_EQ(std::memcmp(f, fvals, sizeof f), 0);
}

TEST_P(VariantRoundTrip, LargeCountsOfItems)
{
    // The values alone come to 80000 bytes, so the array cannot fit one small transport message.
    // All vectors have their full size before the loop takes addresses of their elements; growing
    // them later would leave the items pointing at freed memory.
    const std::size_t n = 20000;
    // back starts at -1, which none of the values k * 7 equals, so an item that was not delivered
    // shows up.
    std::vector<std::int32_t> values(n), back(n, -1);
    std::vector<RpcWvItem> in(n), out(n);
    for (std::size_t k = 0; k < n; ++k) {
        values[k] = static_cast<std::int32_t>(k * 7);
        in[k] = item(&values[k], 4, RPC_ARG_INT32);
        out[k] = item(&back[k], 4, RPC_ARG_INT32);
    }
    RpcArgDesc rin = wv_rec(in), rout = wv_rec(out);
    RpcWord words[] = {w(&rin), w(&rout)};
    ASSERT_EQ(RPCExec(peer->client, "echo_wv", 2, words), 0);
    EXPECT_EQ(back, values);
}

// Bool() supplies false and true, and the lambda turns them into readable test names.
INSTANTIATE_TEST_SUITE_P(Orders, VariantRoundTrip, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "ServerOfOtherOrder" : "SameOrder"; });

// ---- Bytes on the wire ------------------------------------------------------

std::vector<std::string> frames_of_request(InProcClient &c)
{
    // The first frame the client sends belongs to the connect, so it is dropped and the calls
    // remain.
    auto f = c.sent();
    f.erase(f.begin());
    return f;
}

TEST(VariantWire, FullValuesAndShapesAsSpecified)
{
    // count 3: int16 7, an empty item, a block "ab"; out: two float arrays of 40 bytes.
    std::string reply = Bytes().u8('D').le(test_ordinal("echo_wv")).le(std::int32_t{2}).u8(0).u8(0).b;
    // No server runs here: the client is given a ready-made negotiation and the one reply built
    // above, and what it sends is kept for the comparison.
    InProcClient c(server_negotiation(), {reply});
    std::int16_t seven = 7;
    char ab[] = {'a', 'b'};
    std::vector<RpcWvItem> in = {item(&seven, 2, RPC_ARG_INT16), item(nullptr, 0, 0), item(ab, 2, RPC_ARG_BLOCK)};
    float f1[10], f2[10];
    std::vector<RpcWvItem> out = {item(f1, 40, RPC_ARG_FLOAT_ARRAY), item(f2, 40, RPC_ARG_FLOAT_ARRAY)};
    RpcArgDesc rin = wv_rec(in), rout = wv_rec(out);
    RpcWord words[] = {w(&rin), w(&rout)};
    ASSERT_EQ(RPCExec(c.h, "echo_wv", 2, words), 0) << c.code();
    EXPECT_EQ(out[0].type, 0);  // the reply said "no data"
    auto f = frames_of_request(c);
    ASSERT_EQ(f.size(), 1u);
    // Each input item is a type byte followed by its value. int16 is 1 and two bytes, the empty
    // item is a bare 0, and the block is 3, the length 2 and "ab". The output items follow as
    // shapes: type 13 and the length 40, without any values.
    EXPECT_EQ(f[0], Bytes()
                        .u8('D').le(test_ordinal("echo_wv"))
                        .le(std::int32_t{3}).u8(1).le(std::int16_t{7}).u8(0).u8(3).le(std::int32_t{2}).raw("ab")
                        .le(std::int32_t{2}).u8(13).le(std::int32_t{40}).u8(13).le(std::int32_t{40})
                        .b);
}

TEST(VariantWire, ShapesOfLengthArraysAreWireLengthsAndScalarsWithoutDataAskNothing)
{
    std::string reply = Bytes().u8('D').le(test_ordinal("echo_wv")).le(std::int32_t{3}).u8(0).u8(0).u8(0).b;
    InProcClient c(server_negotiation(), {reply});
    SQLLEN L[4];
    std::uint32_t hnd;
    std::vector<RpcWvItem> out = {item(L, sizeof L, RPC_ARG_SQLLEN_ARRAY), item(nullptr, 0, RPC_ARG_INT32),
                                  item(&hnd, 4, RPC_ARG_HANDLE)};
    // The input array is empty, so the request carries a count of 0 for it and no items.
    std::vector<RpcWvItem> in;
    RpcArgDesc rin = wv_rec(in), rout = wv_rec(out);
    RpcWord words[] = {w(&rin), w(&rout)};
    ASSERT_EQ(RPCExec(c.h, "echo_wv", 2, words), 0) << c.code();
    auto f = frames_of_request(c);
    ASSERT_EQ(f.size(), 1u);
    // The first seven bytes are skipped: 'D', the two-byte ordinal and the four-byte input count
    // of 0. Then come three shapes. Four SQLLEN entries ask for 4 * 4 = 16 wire bytes whatever
    // sizeof L is, the INT32 without data asks with type 0, and the handle sends its type 7 with
    // no length, as its size is fixed.
    EXPECT_EQ(f[0].substr(7), Bytes().le(std::int32_t{3}).u8(18).le(std::int32_t{16}).u8(0).u8(7).b);
}

TEST(VariantReplyChecks, AReplyTheRequestDidNotAllowIsRefused)
{
    // head builds the part the replies share, up to the item count. The request below asks for two
    // items, an INT32 array (5) of 8 bytes and an SQLLEN array (18) with one entry. In the SQLLEN
    // case the reply brings 12 bytes, which are three wire entries and need three SQLLEN where
    // there is room for one. Replies of the wrong form give RPC_FUNCFAIL, and those that are
    // merely too long give RPC_TRUNC.
    const auto head = [](std::int32_t count) { return Bytes().u8('D').le(test_ordinal("echo_wv")).le(count); };
    struct Case {
        const char *what;
        std::string reply;
        int code;
    } cases[] = {
        {"a type the request did not ask for", head(2).u8(2).le(std::int32_t{1}).u8(0).b, RPC_FUNCFAIL},
        {"a count grown by one", head(3).u8(5).le(std::int32_t{0}).u8(0).u8(0).b, RPC_FUNCFAIL},
        {"a count shrunk", head(1).u8(0).b, RPC_FUNCFAIL},
        {"a length beyond the buffer", head(2).u8(5).le(std::int32_t{12}).raw(std::string(12, 'x')).u8(0).b, RPC_TRUNC},
        {"an SQLLEN array longer once widened", head(2).u8(5).le(std::int32_t{0}).u8(18).le(std::int32_t{12}).raw(std::string(12, 'x')).b, RPC_TRUNC},
        {"the text-cell kind", head(2).u8(8).u8(0).b, RPC_FUNCFAIL},
        {"a type byte of no kind", head(2).u8(30).u8(0).b, RPC_FUNCFAIL},
        {"a negative length", head(2).u8(5).le(std::int32_t{-5}).u8(0).b, RPC_FUNCFAIL},
    };
    for (const auto &k : cases) {
        // Each case gets its own client, so a refused reply cannot influence the next case.
        InProcClient c(server_negotiation(), {k.reply});
        // The known start values show whether a refused reply was written into the caller's
        // buffers before the check that stopped it.
        std::int32_t ints[2] = {11, 22};
        SQLLEN lens[1] = {33};
        char guard[64];
        std::memset(guard, 'g', sizeof guard);
        std::vector<RpcWvItem> out = {item(ints, sizeof ints, RPC_ARG_INT32_ARRAY), item(lens, sizeof lens, RPC_ARG_SQLLEN_ARRAY)};
        std::vector<RpcWvItem> in;
        RpcArgDesc rin = wv_rec(in), rout = wv_rec(out);
        RpcWord words[] = {w(&rin), w(&rout)};
        EXPECT_EQ(RPCExec(c.h, "echo_wv", 2, words), 1) << k.what;
        EXPECT_EQ(c.code(), k.code) << k.what;
        EXPECT_EQ(ints[0], 11) << k.what;
        EXPECT_EQ(lens[0], 33) << k.what;
    }
}

TEST(VariantServer, OutputShapesGetZeroedBuffersOfTheAnnouncedLengths)
{
    // Two input items echoed into three output shapes: the third output
    // item keeps its zeroed buffer; the SQLLEN item travels in wire width.
    InProcServer s(uncompressed().text());
    // The request is built by hand: two input items of eight bytes each, then three output shapes
    // of 8, 8 and 4 bytes. The ones and twos differ, so items that were swapped on the way would
    // be noticed.
    std::string req = Bytes().u8('D').le(test_ordinal("echo_wv"))
                          .le(std::int32_t{2})
                          .u8(5).le(std::int32_t{8}).raw(std::string(8, '\x01'))
                          .u8(18).le(std::int32_t{8}).raw(std::string(8, '\x02'))
                          .le(std::int32_t{3}).u8(5).le(std::int32_t{8}).u8(18).le(std::int32_t{8}).u8(5).le(std::int32_t{4})
                          .b;
    // RPC_TRANSPORT is the expected end here: the server answers the single request and then finds
    // no further one.
    EXPECT_EQ(s.serve({req}), RPC_TRANSPORT);
    auto r = s.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], Bytes().u8('D').le(test_ordinal("echo_wv")).le(std::int32_t{3})
                        .u8(5).le(std::int32_t{8}).raw(std::string(8, '\x01'))
                        .u8(18).le(std::int32_t{8}).raw(std::string(8, '\x02'))
                        .u8(5).le(std::int32_t{4}).raw(std::string(4, '\0')).b);
}

// ---- The floating-point layout ---------------------------------------------

TEST(FloatLayout, ConverterMapsFieldsBetweenLayouts)
{
    // Between the stored float and double layouts the converter re-biases
    // the exponent and moves the mantissa bits.
    const float vals[] = {1.5f, -2.0f, 0.15625f, 1e-3f, 3e30f};
    for (float v : vals) {
        double d = 0;
        // The converter works in place, so the variable is a double, large enough for either
        // layout, and the float's four bytes are copied to its start. For 0.15625, which is 1.25 *
        // 2^-3, the exponent field goes from 127 - 3 = 124 to 1023 - 3 = 1020.
        std::memcpy(&d, &v, sizeof v);
        float_to_float(&rpc_stored_float, &rpc_stored_double, &d);
        EXPECT_EQ(d, static_cast<double>(v)) << v;
        float_to_float(&rpc_stored_double, &rpc_stored_float, &d);
        float back;
        std::memcpy(&back, &d, sizeof back);
        // Exact equality is right here: a double holds each float exactly, so the way back loses
        // nothing.
        EXPECT_EQ(back, v);
    }
    // Zero needs its own case. Its exponent field is 0, and re-biasing that like any other would
    // give 0 - 1023 + 127 = -896, which no float field can hold.
    double zero = 0.0;
    float_to_float(&rpc_stored_double, &rpc_stored_float, &zero);
    float fz;
    std::memcpy(&fz, &zero, sizeof fz);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fz), 0u);
    // Native and stored are the same here: values stay untouched.
    float nan = std::bit_cast<float>(0x7FA00001u);
    float_to_store(&nan);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(nan), 0x7FA00001u);
}

}  // namespace

// The generated server stubs, driven directly with argument descriptors the
// way the RPC runtime fills them: what every stub promises its handler and
// its client (outputs zeroed, lengths clamped, BufferLength bounded by the
// buffer, REAL/DOUBLE text cells, failing defaults). The handlers here are
// stand-ins: the test links the stubs with the generated weak defaults, not
// with the server's handlers (test_handlers_behind_stubs.cpp runs those).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rpc_server_calls.h"
#include "stub_frame.h"

using stubtest::frame;
using stubtest::PATTERN;

namespace {

// What the test handlers below saw and should do.
struct seen_by_handler {
    int calls = 0;
    std::int32_t capacity = -99;
    bool zeroed = false;
    std::int32_t buffer_length = -99;
    std::int32_t count = -99;
    std::vector<double> values;
    double value = 0;
} seen;

// How the test handlers answer.
std::int32_t answer_length = 0;
std::vector<double> answer_values;

bool all_zero(const void *p, std::size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

std::string cell(double v)
{
    char c[40] = {};
    std::snprintf(c, sizeof c, "%30.15e", v);
    return std::string(c, sizeof c);
}

}  // namespace

// ---- test handlers, replacing the generated failing defaults -------------

SQLRETURN s_sql_get_info_string(std::uint32_t, SQLSMALLINT, std::int32_t *length, char *value,
                                SQLSMALLINT buffer_length, SQLSMALLINT *string_length)
{
    ++seen.calls;
    seen.capacity = *length;
    seen.zeroed = value == nullptr || all_zero(value, static_cast<std::size_t>(*length));
    seen.buffer_length = buffer_length;
    if (value && *length >= 4)
        std::memcpy(value, "abc", 4);
    *length = answer_length;
    *string_length = 3;
    return SQL_SUCCESS;
}

SQLRETURN s_fetch_bound_col_float(std::uint32_t, SQLSMALLINT, std::int32_t *count, float *values,
                                  std::int32_t *octets_length, SQLULEN *octets, std::int32_t *ind_length,
                                  SQLLEN *)
{
    ++seen.calls;
    seen.count = *count;
    seen.zeroed = octets == nullptr || all_zero(octets, static_cast<std::size_t>(*octets_length));
    const std::int32_t n = static_cast<std::int32_t>(answer_values.size());
    for (std::int32_t k = 0; k < n && k < *count; ++k)
        values[k] = static_cast<float>(answer_values[static_cast<std::size_t>(k)]);
    *count = n;
    *octets_length = 12;  // not a whole number of SQLULEN elements
    *ind_length = -1;
    return SQL_SUCCESS;
}

SQLRETURN s_get_data_float(std::uint32_t, SQLSMALLINT, SQLSMALLINT, float *value, SQLLEN *ind)
{
    ++seen.calls;
    if (answer_values.empty())
        return SQL_ERROR;
    *value = static_cast<float>(answer_values[0]);
    *ind = 4;
    return SQL_SUCCESS;
}

SQLRETURN s_put_data_double(std::uint32_t, double value, SQLLEN)
{
    ++seen.calls;
    seen.value = value;
    return SQL_SUCCESS;
}

SQLRETURN s_synch_bound_colin_float(std::uint32_t, SQLSMALLINT, std::int32_t count, const float *values,
                                    std::int32_t, const SQLULEN *, std::int32_t, const SQLLEN *)
{
    ++seen.calls;
    seen.count = count;
    seen.values.assign(values, values + count);
    return SQL_SUCCESS;
}

SQLRETURN s_fetch_bound_colswv(std::uint32_t, std::int32_t count, RpcWvItem *items)
{
    ++seen.calls;
    seen.count = count;
    seen.zeroed = true;
    for (std::int32_t k = 0; k < count; ++k) {
        if (items[k].data && !all_zero(items[k].data, static_cast<std::size_t>(items[k].length)))
            seen.zeroed = false;
        items[k].length += 100;  // claims more than was allocated
    }
    return SQL_SUCCESS;
}

namespace {

class ServerStubs : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = seen_by_handler{};
        answer_length = 0;
        answer_values.clear();
    }
};

// ---- output blocks and BufferLength ------------------------------------------

TEST_F(ServerStubs, OutputsAreZeroedAndBufferLengthIsBoundedByTheAllocation)
{
    frame f("sql_get_info_string");  // h s ^m s ^s -> result
    f.scalar(0, 7);
    f.scalar(1, SQL_DBMS_NAME);
    f.output(2, 16);
    f.scalar(3, 30000);  // the client claims a larger buffer than it allowed
    answer_length = 4;
    f.run();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.capacity, 16);
    EXPECT_TRUE(seen.zeroed);
    EXPECT_EQ(seen.buffer_length, 16);
    EXPECT_EQ(f.size(2), 4);
    EXPECT_EQ(f.text(2), std::string("abc\0", 4));
    EXPECT_EQ(f.value(4), 3);
    EXPECT_EQ(f.result16(), SQL_SUCCESS);
}

TEST_F(ServerStubs, ReturnedLengthsAreClampedToTheAllocation)
{
    struct length_case {
        std::int32_t cap, handler_length, sent;
    };
    const length_case cases[] = {
        {16, 1000, 16},    // overstated: only what was allocated
        {16, -7, 0},       // negative: nothing
        {16, SQL_NTS, 4},  // a text: its length and terminator
        {0, 50, 0},        // the client allowed nothing
        {16, 0, 0},
    };
    for (const length_case &c : cases) {
        frame f("sql_get_info_string");
        f.scalar(1, SQL_DBMS_NAME);
        f.output(2, c.cap);
        f.scalar(3, 8);
        answer_length = c.handler_length;
        f.run();
        EXPECT_EQ(f.size(2), c.sent) << "capacity " << c.cap << " handler length " << c.handler_length;
        if (c.cap == 16) {
            EXPECT_EQ(seen.buffer_length, 8) << "a smaller BufferLength stays";
        }
    }
}

TEST_F(ServerStubs, BufferLengthIsBoundedByTheBlockAndZeroWithoutOne)
{
    // What the handlers rely on instead of checking again.
    struct bound_case {
        std::int32_t cap, client_length, seen;
    };
    const bound_case cases[] = {
        {16, 30000, 16}, {16, 8, 8}, {16, -5, -5},  // a negative one is the driver's to refuse
        {0, 30000, 0},   {0, -5, 0},                // no block: nothing to describe
    };
    for (const bound_case &c : cases) {
        frame f("sql_get_info_string");
        f.output(2, c.cap);
        f.scalar(3, c.client_length);
        f.run();
        EXPECT_EQ(seen.buffer_length, c.seen) << "capacity " << c.cap << " BufferLength " << c.client_length;
    }
}

TEST_F(ServerStubs, ArrayLengthsAreWholeElementsWithinTheAllocation)
{
    frame f("fetch_bound_col_float");  // h s ^t ^U ^L -> result
    f.output(2, 400);
    f.output(3, 80);
    f.output(4, 80);
    answer_values = {1.5};
    f.run();
    EXPECT_TRUE(seen.zeroed);
    EXPECT_EQ(f.size(3), 8);  // 12 bytes claimed: one whole SQLULEN
    EXPECT_EQ(f.size(4), 0);  // negative claimed
}

// ---- text cells -------------------------------------------------------------

TEST_F(ServerStubs, OutputCellsHoldAsManyValuesAsTheCapacityAndReturnOnlyThoseWritten)
{
    frame f("fetch_bound_col_float");
    f.output(2, 400);
    f.output(3, 8);
    f.output(4, 8);
    answer_values = {1.5, -2.25, 0, 1e30, -1e-30, 3, 7};
    f.run();
    EXPECT_EQ(seen.count, 10);
    ASSERT_EQ(f.size(2), 280);
    for (std::size_t k = 0; k < answer_values.size(); ++k) {
        const std::string got(reinterpret_cast<const char *>(f.bytes(2)) + 40 * k, 40);
        EXPECT_EQ(got, cell(static_cast<double>(static_cast<float>(answer_values[k])))) << "cell " << k;
    }
    const std::string first(reinterpret_cast<const char *>(f.bytes(2)), 40);
    EXPECT_EQ(first, std::string("         1.500000000000000e+00") + std::string(10, '\0'));
}

TEST_F(ServerStubs, AnOutputCellBlockTooSmallForOneCellReturnsNothing)
{
    frame f("fetch_bound_col_float");
    f.output(2, 39);
    answer_values = {1.5};
    f.run();
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(f.size(2), 0);
}

TEST_F(ServerStubs, GetDataFloatAlwaysReturnsOneCellEvenWhenTheHandlerFails)
{
    frame f("get_data_float");  // h s s ^t ^l -> result
    f.output(3, 40);
    f.run();
    EXPECT_EQ(f.result16(), SQL_ERROR);
    ASSERT_EQ(f.size(3), 40);
    EXPECT_EQ(f.text(3), cell(0.0));

    frame g("get_data_float");
    g.output(3, 40);
    answer_values = {123.4567890123457};
    g.run();
    EXPECT_EQ(g.result16(), SQL_SUCCESS);
    EXPECT_EQ(g.text(3), cell(static_cast<double>(static_cast<float>(123.4567890123457))));
    EXPECT_EQ(g.value(4), 4);
}

TEST_F(ServerStubs, InputCellsAreReadWithinTheirFortyBytes)
{
    frame f("put_data_double");  // h t l -> result
    f.block(1, cell(1.234567890123457e+02));
    f.run();
    EXPECT_DOUBLE_EQ(seen.value, 123.4567890123457);

    // A cell of 40 digits without a terminator, followed by more digits that
    // must not be read.
    frame g("put_data_double");
    g.block(1, std::string(40, '1') + "99999");
    g.run();
    EXPECT_DOUBLE_EQ(seen.value, 1111111111111111111111111111111111111111.0);

    frame h("put_data_double");  // nothing arrived
    h.run();
    EXPECT_EQ(seen.value, 0.0);
}

TEST_F(ServerStubs, InputCellArraysBecomeValuesAndPartialCellsAreDropped)
{
    frame f("synch_bound_colin_float");  // h s t U L -> result
    f.block(2, cell(1.5) + cell(-3.25) + cell(1e300) + "12345");  // 1e300 is no float
    f.run();
    ASSERT_EQ(seen.count, 3);
    EXPECT_EQ(seen.values[0], 1.5);
    EXPECT_EQ(seen.values[1], -3.25);
    EXPECT_TRUE(std::isinf(seen.values[2]));

    frame g("synch_bound_colin_float");
    g.run();
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(seen.calls, 2);  // called with an empty array, never a missing one
}

// ---- variant arrays -----------------------------------------------------------

TEST_F(ServerStubs, OutputVariantItemsAreZeroedAndTheirLengthsClamped)
{
    frame f("fetch_bound_colswv");  // h ^w -> result
    const RpcWvItem shape[3] = {{nullptr, 8, RPC_ARG_INT32_ARRAY}, {nullptr, 0, 0}, {nullptr, 40, RPC_ARG_BLOCK}};
    f.items(1, shape, 3);
    f.run();
    EXPECT_EQ(seen.count, 3);
    EXPECT_TRUE(seen.zeroed);
    ASSERT_EQ(f.size(1), 3);
    EXPECT_EQ(f.item_array(1)[0].length, 8);
    EXPECT_EQ(f.item_array(1)[1].length, 0);
    EXPECT_EQ(f.item_array(1)[2].length, 40);
}

// ---- failing defaults and spares -----------------------------------------------

TEST_F(ServerStubs, SparesAndUnservedCallsFailAndLeaveOutputsUnfilled)
{
    frame spare("spare3");  // h S I ^S ^I -> result
    spare.block(1, "\1\0\2\0", 4);
    spare.output(3, 10);
    spare.output(4, 20);
    spare.run();
    EXPECT_EQ(spare.result16(), SQL_ERROR);
    EXPECT_EQ(spare.size(3), 0);
    EXPECT_EQ(spare.size(4), 0);

    frame wv("spare2");  // h ^w
    const RpcWvItem shape[1] = {{nullptr, 16, RPC_ARG_BLOCK}};
    wv.items(1, shape, 1);
    wv.run();
    EXPECT_EQ(wv.result16(), SQL_ERROR);
    EXPECT_EQ(wv.item_array(1)[0].length, 0);

    frame exec("sql_prepare");
    exec.block(1, "SELECT 1");
    exec.run();
    EXPECT_EQ(exec.result16(), SQL_ERROR);

    frame attrs("get_attributes_all");  // h S ^s ^m, a 32-bit result
    attrs.block(1, "\6\0", 2);
    attrs.output(3, 32);
    attrs.run();
    EXPECT_EQ(attrs.result32(), -1);
    EXPECT_EQ(attrs.size(3), 0);
}

}  // namespace

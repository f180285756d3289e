// The block transfers against a hostile client, in process: items and
// lengths that disagree with the server's records. Each item lives in a
// buffer of exactly its length (as the runtime allocates it), so that a
// read or write past it shows in the sanitizer build; each case is refused
// with its record, or bounded, and the driver is never left a length that
// reads past a row.
#include "server_odbc_fixture.h"

#include <functional>
#include <vector>

#include "service/server_handles.h"

namespace {

using qmtest::ServerOdbc;

// An item over a buffer of its own, exactly `bytes` long.
struct owned_item {
    // The vector's size becomes the item's length in item_list, so the allocation and the length
    // told to the server cannot drift apart.
    std::vector<unsigned char> bytes;
    std::int32_t kind;
};

// The item array handed to a transfer, with the buffers behind it. The items hold raw pointers
// into the vectors of `owned`, so a list must outlive the call that uses it and `owned` must not
// be changed afterwards. A copied list would still point into the buffers of its source; returning
// one from a lambda is fine, since a moved vector keeps its buffer.
struct item_list {
    std::vector<owned_item> owned;
    std::vector<RpcWvItem> items;
    item_list(std::initializer_list<owned_item> list) : owned(list)
    {
        // Pointers are taken from `owned` once it is complete, not from the initializer list,
        // whose elements are copied and then destroyed. An empty buffer is sent as an explicit
        // null with length 0, because data() of an empty vector may or may not be null.
        for (owned_item &o : owned)
            items.push_back({o.bytes.empty() ? nullptr : o.bytes.data(), static_cast<std::int32_t>(o.bytes.size()),
                             o.kind});
    }
    RpcWvItem *data() { return items.data(); }
    std::int32_t count() const { return static_cast<std::int32_t>(items.size()); }
};

constexpr auto LENS = static_cast<std::int32_t>(RPC_ARG_SQLLEN_ARRAY);
constexpr auto ULENS = static_cast<std::int32_t>(RPC_ARG_SQLULEN_ARRAY);
constexpr auto BLOCK = static_cast<std::int32_t>(RPC_ARG_BLOCK);
constexpr auto I16S = static_cast<std::int32_t>(RPC_ARG_INT16_ARRAY);
constexpr auto I32 = static_cast<std::int32_t>(RPC_ARG_INT32);
constexpr auto I32S = static_cast<std::int32_t>(RPC_ARG_INT32_ARRAY);

// Fills a slot that carries nothing: a null pointer with length 0. The column cases put two of
// these ahead of the lengths, so there the lengths are item 2 and the data starts at item 3.
owned_item none() { return {{}, BLOCK}; }
owned_item bytes(std::size_t n, std::int32_t kind, unsigned char fill = 0) { return {std::vector<unsigned char>(n, fill), kind}; }
// A one-row length array holding `v` in native byte order. The kind can be overridden because a
// parameter sends its value twice, first as ULENS and then as LENS, and because one case mislabels
// it as BLOCK.
owned_item length(SQLLEN v, std::int32_t kind = LENS)
{
    owned_item o{std::vector<unsigned char>(sizeof v), kind};
    std::memcpy(o.bytes.data(), &v, sizeof v);
    return o;
}

class BoundHostile : public ServerOdbc {
public:
    void SetUp() override
    {
        ServerOdbc::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the code
        // below would go on to connect.
        if (IsSkipped())
            return;
        dbc_ = connected(qmtest::SQLITE);
        stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
    }
    // Looked up anew on each call, since the table test replaces stmt_ and a kept pointer would
    // refer to a freed statement.
    server_stmt *record() { return lookup_stmt(stmt_); }
    // Column 1 bound with the C type and fetched from the query.
    void fetched(SQLSMALLINT c_type, SQLLEN octet_length, const char *query)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; a caller that must
        // stop has to check HasFatalFailure() itself. The same holds for bound_parameter.
        ASSERT_EQ(s_sql_bind_col(stmt_, 1, c_type, 1, static_cast<SQLULEN>(octet_length), 1), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(s_sql_exec_direct(stmt_, static_cast<std::int32_t>(std::strlen(query)), query)));
        ASSERT_TRUE(SQL_SUCCEEDED(s_sql_fetch(stmt_)));
    }
    void bound_parameter(SQLSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLLEN buffer_length)
    {
        ASSERT_EQ(s_sql_bind_parameter(stmt_, number, SQL_PARAM_INPUT, c_type, sql_type, 1, 0, 0,
                                       static_cast<SQLULEN>(buffer_length), 1),
                  SQL_SUCCESS);
    }
    std::string diag() { return first_diag(SQL_HANDLE_STMT, stmt_); }

    std::uint32_t dbc_ = 0, stmt_ = 0;
};

// One row of the table. Setup and items are functions, so that each case binds on its own new
// statement and builds its buffers just before the call.
struct hostile_case {
    const char *name;
    std::function<void(BoundHostile &)> setup;
    std::function<item_list()> items;
    bool columns;        // fetch_bound_colswv, else synch_bound_paramswv
    const char *refusal; // "STATE native" the diagnostic starts with
};

}  // namespace

TEST_F(BoundHostile, HostileItemsAreRefusedOrBounded)
{
    // The well-formed shapes for one row, against which each case is off by one thing: a column
    // takes two empty slots, its lengths, then its data; a parameter takes a ULENS item, a LENS
    // item, then its data. Dates split their data into years (2 bytes) and pairs (4 bytes), so a
    // years item of 1 byte falls short of the single row fetched.
    const hostile_case cases[] = {
        {"a count that ends inside a column",
         [](BoundHostile &t) { t.fetched(SQL_C_LONG, 4, "SELECT 7"); },
         [] { return item_list{none(), none(), bytes(sizeof(SQLLEN), LENS)}; }, true, "HY000 19"},
        {"a date column's years one byte short",
         [](BoundHostile &t) { t.fetched(SQL_C_TYPE_DATE, 6, "SELECT '2024-01-02'"); },
         [] { return item_list{none(), none(), bytes(sizeof(SQLLEN), LENS), bytes(1, I16S), bytes(4, I16S)}; },
         true, "HY000 19"},
        {"a timestamp column's fractions missing a row",
         [](BoundHostile &t) { t.fetched(SQL_C_TYPE_TIMESTAMP, 16, "SELECT '2024-01-02 03:04:05'"); },
         [] {
             // One timestamp row is a 2-byte year, five 16-bit fields (10 bytes) and a 4-byte
             // fraction. The first two are whole here, and only the fraction, at 2 bytes, is cut
             // short.
             return item_list{none(), none(), bytes(sizeof(SQLLEN), LENS), bytes(2, I16S), bytes(10, I16S),
                              bytes(2, I32S)};
         },
         true, "HY000 19"},
        {"a length item of the block kind",
         [](BoundHostile &t) { t.fetched(SQL_C_LONG, 4, "SELECT 7"); },
         [] { return item_list{none(), none(), bytes(sizeof(SQLLEN), BLOCK), bytes(4, I32)}; }, true, "HY000 19"},
        {"an integer column's data as a block",
         [](BoundHostile &t) { t.fetched(SQL_C_LONG, 4, "SELECT 7"); },
         [] { return item_list{none(), none(), bytes(sizeof(SQLLEN), LENS), bytes(4, BLOCK)}; }, true, "HY000 19"},
        {"a length item for more rows than were fetched",
         [](BoundHostile &t) { t.fetched(SQL_C_LONG, 4, "SELECT 7"); },
         [] { return item_list{none(), none(), bytes(64 * sizeof(SQLLEN), LENS), bytes(4, I32)}; }, true, "HY000 19"},
        {"a count that ends inside a parameter",
         [](BoundHostile &t) { t.bound_parameter(1, SQL_C_LONG, SQL_INTEGER, 4); },
         [] { return item_list{length(0, ULENS), length(0)}; }, false, "HY000 39"},
        {"a parameter's lengths of the block kind",
         [](BoundHostile &t) { t.bound_parameter(1, SQL_C_LONG, SQL_INTEGER, 4); },
         [] { return item_list{length(0, BLOCK), length(0), bytes(4, I32S)}; }, false, "HY000 19"},
        {"an integer parameter's data as a block",
         [](BoundHostile &t) { t.bound_parameter(1, SQL_C_LONG, SQL_INTEGER, 4); },
         [] { return item_list{length(0, ULENS), length(0), bytes(4, BLOCK)}; }, false, "HY000 35"},
        {"a date parameter's pairs one row short",
         [](BoundHostile &t) { t.bound_parameter(1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 6); },
         [] { return item_list{length(0, ULENS), length(0), bytes(2, I16S), bytes(3, I16S)}; }, false, "HY000 35"},
        {"SQL_NTS without a NUL in the row",
         [](BoundHostile &t) { t.bound_parameter(1, SQL_C_CHAR, SQL_VARCHAR, 11); },
         [] { return item_list{length(SQL_NTS, ULENS), length(SQL_NTS), bytes(65, BLOCK, 'a')}; }, false,
         "HY090 0"},
        {"a length beyond its row",
         [](BoundHostile &t) { t.bound_parameter(1, SQL_C_CHAR, SQL_VARCHAR, 11); },
         [] { return item_list{length(1000, ULENS), length(1000), bytes(10, BLOCK, 'a')}; }, false, "HY090 0"},
        {"SQL_NO_TOTAL as an input length",
         [](BoundHostile &t) { t.bound_parameter(1, SQL_C_BINARY, SQL_VARBINARY, 11); },
         [] { return item_list{length(SQL_NO_TOTAL, ULENS), length(SQL_NO_TOTAL), bytes(10, BLOCK)}; }, false,
         "HY090 0"},
        {"an APD count above the IPD's records",
         [](BoundHostile &t) {
             // Records are indexed from 1, so two parameters need three allocated records.
             // Lowering the IPD's figure to 2 leaves indexes 0 and 1, and parameter 2 lies outside
             // it while the APD still counts both.
             t.bound_parameter(1, SQL_C_LONG, SQL_INTEGER, 4);
             t.bound_parameter(2, SQL_C_LONG, SQL_INTEGER, 4);
             static_cast<server_desc *>(t.record()->ipd)->records_allocated = 2;
         },
         [] { return item_list{length(0, ULENS), length(0), bytes(4, I32S)}; }, false, "HY000 40"},
    };
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new statement for each case keeps bindings, an open cursor or an earlier diagnostic
        // from deciding the next result. The connection is shared.
        s_sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt_);
        stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
        c.setup(*this);
        if (HasFatalFailure())
            return;
        // Fetched after setup, so `ipd_records` already holds the lowered figure in the last case.
        server_desc *ipd = static_cast<server_desc *>(record()->ipd);
        const std::int16_t ipd_records = ipd->records_allocated;
        item_list items = c.items();
        // The two calls take the same arguments; `columns` picks the direction.
        const SQLRETURN rc = c.columns ? s_fetch_bound_colswv(stmt_, items.count(), items.data())
                                       : s_synch_bound_paramswv(stmt_, items.count(), items.data());
        // Puts back a figure that covers the bound records before the statement is used again or
        // freed. With 2 allocated and a count of 2 this gives 3; where the figure was not lowered
        // below count + 1, it stays as it was.
        ipd->records_allocated = std::max<std::int16_t>(ipd_records, ipd->count + 1);
        EXPECT_EQ(rc, SQL_ERROR);
        // rfind from position 0 can match only at the start, so this is a prefix test. It tells
        // apart refusals that share the SQL_ERROR return code.
        EXPECT_EQ(diag().rfind(c.refusal, 0), 0u) << diag();
    }
}

// A length refused after it came in is left as SQL_NULL_DATA: an execution
// the client makes anyway reads nothing of the row.
TEST_F(BoundHostile, ARefusedLengthLeavesTheRowNull)
{
    bound_parameter(1, SQL_C_CHAR, SQL_VARCHAR, 11);
    // 1000 exceeds both the 10 bytes supplied and the 11 bound.
    item_list items{length(1000, ULENS), length(1000), bytes(10, BLOCK, 'a')};
    EXPECT_EQ(s_synch_bound_paramswv(stmt_, items.count(), items.data()), SQL_ERROR);
    // Index 1 is parameter 1, and element 0 of its length array is the first row. It is read after
    // the failed call to show that the 1000 did not stay behind.
    const server_desc_record &r = static_cast<server_desc *>(record()->apd)->records[1];
    EXPECT_EQ(static_cast<const SQLLEN *>(r.octet_length_array)[0], SQL_NULL_DATA);
}

// A single-row text column into an item of one byte: one byte goes, no more.
TEST_F(BoundHostile, AOneByteItemTakesOneByteOfASingleRowText)
{
    fetched(SQL_C_CHAR, 20, "SELECT 'abcdef'");
    item_list items{none(), none(), bytes(sizeof(SQLLEN), LENS), bytes(1, BLOCK)};
    ASSERT_EQ(s_fetch_bound_colswv(stmt_, items.count(), items.data()), SQL_SUCCESS) << diag();
    // The call rewrites the item's length in place to what it delivered, so the list itself is
    // inspected.
    EXPECT_EQ(items.items[3].length, 1);
    EXPECT_EQ(items.owned[3].bytes[0], 'a');
    SQLLEN sent;
    std::memcpy(&sent, items.owned[2].bytes.data(), sizeof sent);
    // The length reported is that of the whole text, 6 for 'abcdef', although one byte was
    // delivered; the client can tell from it that the text was cut.
    EXPECT_EQ(sent, 6);
}

// Interval rows after the array size was lowered: the rows sized for stay,
// and the rows asked for are taken (a count equal to the rows sized for
// would refuse every SQLSetPos from then on).
TEST_F(BoundHostile, IntervalAndTimestampRowsAreTakenAfterTheArraySizeWasLowered)
{
    // The SQLite driver binds no interval type.
    dbc_ = connected(qmtest::PG);
    // The statement from SetUp belongs to the SQLite connection, so a new one is needed on this
    // connection.
    stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
    // The order matters: both columns are bound while the array size is 4, and it drops to 2 only
    // afterwards, so the storage and the rows asked for differ.
    ASSERT_EQ(s_sql_set_stmt_attr_integer(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, 4, 0), SQL_SUCCESS);
    ASSERT_EQ(s_sql_bind_col(stmt_, 1, SQL_C_INTERVAL_YEAR, 1, 28, 1), SQL_SUCCESS);
    ASSERT_EQ(s_sql_bind_col(stmt_, 2, SQL_C_TYPE_TIMESTAMP, 1, 16, 1), SQL_SUCCESS);
    ASSERT_EQ(s_sql_set_stmt_attr_integer(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, 2, 0), SQL_SUCCESS);
    const SQLLEN lengths[2] = {0, 0};
    // Each row takes two values and one pair of type and sign. Row 0 is 3 years with sign 0, row 1
    // is 5 years with sign 1.
    const SQLINTEGER values[4] = {3, 0, 5, 0};
    const SQLSMALLINT pairs[4] = {SQL_IS_YEAR, 0, SQL_IS_YEAR, 1};
    ASSERT_EQ(s_synch_bound_colin_interval(stmt_, 1, sizeof values, values, sizeof pairs, pairs, sizeof lengths,
                                           reinterpret_cast<const SQLULEN *>(lengths), sizeof lengths, lengths),
              SQL_SUCCESS)
        << diag();
    // The second row is the one checked, since it comes out right only if the rows were split and
    // placed at the correct stride.
    const auto *rows = static_cast<const SQL_INTERVAL_STRUCT *>(
        static_cast<server_desc *>(record()->ard)->records[1].data_buffer);
    EXPECT_EQ(rows[1].intval.year_month.year, 5u);
    EXPECT_EQ(rows[1].interval_sign, 1);
    // Two rows again: one year, five fields and one fraction each.
    const SQLSMALLINT years[2] = {2024, 2025}, groups[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const SQLINTEGER fractions[2] = {0, 0};
    EXPECT_EQ(s_synch_bound_colin_timestamp(stmt_, 2, sizeof years, years, sizeof groups, groups, sizeof fractions,
                                            fractions, sizeof lengths, reinterpret_cast<const SQLULEN *>(lengths),
                                            sizeof lengths, lengths),
              SQL_SUCCESS)
        << diag();
    // Fewer rows than the array size is still refused.
    EXPECT_EQ(s_synch_bound_colin_timestamp(stmt_, 2, 2, years, 10, groups, 4, fractions, sizeof lengths,
                                            reinterpret_cast<const SQLULEN *>(lengths), sizeof lengths, lengths),
              SQL_ERROR);
    // The sizes 2, 10 and 4 bytes each make one row, hence 1/1/1. The 4 is the row count the
    // column was bound with, not the lowered 2.
    EXPECT_EQ(diag(), "HY000 19 [Quillmar ODBC (Server)]General error: Column 2 inconsistency. (Client provided "
                      "1/1/1, Server has 4)");
}

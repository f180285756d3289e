// The value handlers against the real drivers, in process: outputs exactly
// as wide as the call's fields with a guard pattern behind them, C types
// that do not match the call, arrays one element short, lengths beyond what
// arrived, and data at execution through every put call, read back beside
// the same value sent by this process's own SQLPutData.
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server_odbc_fixture.h"
#include "test_dm_seam.h"

namespace {

// Nonzero, so stray zero bytes show up behind the output as readily as data does. Only an overrun
// that happens to write this same value goes unseen.
constexpr unsigned char GUARD = 0xA5;

// An output of `width` bytes as a driver would meet it: the guard pattern
// right behind it shows any byte written past the call's own fields.
struct guarded {
    // The whole vector starts as guard and then the first width bytes are cleared, so a 2-byte
    // output is 2 zeros followed by 64 guard bytes. The tail has to be longer than the overrun it
    // should catch: a 16-byte timestamp written to that output spills 14 bytes, still inside the
    // vector, where intact() can see them.
    explicit guarded(std::size_t width) : width(width), bytes(width + 64, GUARD) { std::memset(bytes.data(), 0, width); }
    // Hands out the start of the block as the pointer type the handler takes. The vector's heap
    // storage is aligned for the shorts, integers and doubles used here, and the pointer lives
    // only as long as this object.
    template <typename T>
    T *as() { return reinterpret_cast<T *>(bytes.data()); }
    bool intact() const
    {
        // Starts at width: what lies before it belongs to the call and may hold anything.
        for (std::size_t k = width; k < bytes.size(); ++k)
            if (bytes[k] != GUARD)
                return false;
        return true;
    }
    // In bytes, not in elements of the type that as() returns.
    std::size_t width;
    std::vector<unsigned char> bytes;
};

// A timestamp, a numeric, a double, a text of 25 characters, an integer
// (SQLite's driver converts the texts as they are).
const char values_query[] = "SELECT CAST('2004-02-29 10:11:12.5' AS TIMESTAMP), CAST(1234.567 AS NUMERIC(12,3)), "
                            "CAST(2.25 AS DOUBLE PRECISION), 'abcdefghijklmnopqrstuvwxy', 1234567";
// The same five columns in the same order as above, so that the column numbers in the test cases
// hold for both drivers.
const char sqlite_values_query[] =
    "SELECT '2004-02-29 10:11:12.5', 1234.567, 2.25, 'abcdefghijklmnopqrstuvwxy', 1234567";

// Keeps one server connection and one statement per data source and offers two ways to the
// database: exec() and row() go through the server's handlers, value() goes to the driver below
// them. The members are public because the case lambdas reach stmt_ through a plain ValueBounds
// reference, which protected access would not allow.
class ValueBounds : public qmtest::ServerOdbc {
public:
    // Must come before the other helpers, which use the handles it stores. A test calls it once
    // per data source, and each call replaces both handles and pg_.
    void open(const char *dsn)
    {
        pg_ = std::string(dsn) == qmtest::PG;
        dbc_ = connected(dsn);
        stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
    }
    SQLRETURN exec(const std::string &sql)
    {
        // A cursor left open by the previous case would make the next execution fail. On a
        // statement without a cursor the close has no effect, so its result is not looked at.
        s_sql_free_stmt(stmt_, SQL_CLOSE);
        // The terminator is made part of the string so that the length passed covers it: "SELECT
        // 1" is sent as 9 bytes, not 8.
        const std::string text = sql + '\0';
        return s_sql_exec_direct(stmt_, static_cast<std::int32_t>(text.size()), text.data());
    }
    // One row of a query, fetched on the statement.
    void row(const std::string &sql)
    {
        // A failed ASSERT leaves only this function, not the test that called it. The failure is
        // recorded and the caller goes on to its next statement.
        ASSERT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << diag();
        // Leaves the cursor open on the first row, where the get calls can read its columns.
        // SQL_SUCCESS_WITH_INFO counts as a failure here, unlike at the execution above.
        ASSERT_EQ(s_sql_fetch(stmt_), SQL_SUCCESS);
    }
    std::string diag() { return first_diag(SQL_HANDLE_STMT, stmt_); }
    void values_row() { row(pg_ ? values_query : sqlite_values_query); }
    // The first column of a query's first row, asked directly of the driver.
    std::string value(const std::string &query)
    {
        // A statement of its own on the driver's connection, so the read neither passes through
        // the handlers under test nor disturbs stmt_. Being on the same connection, it also sees
        // rows that are not yet committed.
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, lookup_dbc(dbc_)->driver, &s);
        char text[128] = {};
        SQLLEN ind = 0;
        // The && chain stops at the first call that fails, so text and ind are looked at only when
        // SQLGetData succeeded. The column is fetched as characters whatever its type, up to 127
        // of them plus the terminator.
        const bool ok = SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)query.c_str(), SQL_NTS)) &&
                        SQL_SUCCEEDED(SQLFetch(s)) && SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &ind));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // NULL and failure come back as words, which keeps a NULL apart from an empty string. The
        // returned std::string is built from text before that local buffer goes away.
        return !ok ? "query failed" : ind == SQL_NULL_DATA ? "NULL" : text;
    }
    bool pg_ = false;
    std::uint32_t dbc_ = 0, stmt_ = 0;
};

// Each test runs its whole body once per entry, and SCOPED_TRACE names the entry in a failure
// message.
const char *const dsns[] = {qmtest::SQLITE, qmtest::PG};


}  // namespace

// A C type wider than the call's fields: the driver writes into the
// handler's room, and only the call's own fields come out.
TEST_F(ValueBounds, AMismatchedCTypeWritesNoByteBeyondTheCallsFields)
{
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        open(dsn);
        struct hostile {
            const char *name;
            SQLUSMALLINT column;
            SQLSMALLINT c_type;
            // Takes the fixture as an argument instead of capturing it, and returns the handler's
            // own code. The guarded block stands in for the one output under attack by the wrong C
            // type; the call's other outputs are locals of the lambda.
            std::function<SQLRETURN(ValueBounds &, guarded &, SQLLEN *)> call;
            // The bytes the call's fields really take: one SQLSMALLINT is 2, three time parts are
            // 6, and a date is 4 because its year travels separately.
            std::size_t width;
        };
        const hostile cases[] = {
            {"get_data_short as a timestamp", 1, SQL_C_TYPE_TIMESTAMP,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 return s_get_data_short(t.stmt_, 1, SQL_C_TYPE_TIMESTAMP, g.as<SQLSMALLINT>(), ind);
             },
             2},
            {"get_data_long as a numeric", 2, SQL_C_NUMERIC,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 return s_get_data_long(t.stmt_, 2, SQL_C_NUMERIC, g.as<SQLINTEGER>(), ind);
             },
             4},
            {"get_data_float as a double", 3, SQL_C_DOUBLE,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 return s_get_data_float(t.stmt_, 3, SQL_C_DOUBLE, g.as<float>(), ind);
             },
             4},
            {"get_data_double as a timestamp", 1, SQL_C_TYPE_TIMESTAMP,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 return s_get_data_double(t.stmt_, 1, SQL_C_TYPE_TIMESTAMP, g.as<double>(), ind);
             },
             8},
            {"get_data_time as a timestamp", 1, SQL_C_TYPE_TIMESTAMP,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 std::int32_t length = 6;
                 return s_get_data_time(t.stmt_, 1, SQL_C_TYPE_TIMESTAMP, &length, g.as<SQLSMALLINT>(), ind);
             },
             6},
            {"get_data_date as a timestamp", 1, SQL_C_TYPE_TIMESTAMP,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 SQLSMALLINT year = 0;
                 std::int32_t length = 4;
                 return s_get_data_date(t.stmt_, 1, SQL_C_TYPE_TIMESTAMP, &year, &length, g.as<SQLSMALLINT>(), ind);
             },
             4},
            {"get_data_timestamp as a numeric", 2, SQL_C_NUMERIC,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 SQLSMALLINT year = 0;
                 SQLINTEGER fraction = 0;
                 // Five parts of 2 bytes: month, day, hour, minute and second. Year and fraction
                 // have outputs of their own.
                 std::int32_t length = 10;
                 return s_get_data_timestamp(t.stmt_, 2, SQL_C_NUMERIC, &year, &length, g.as<SQLSMALLINT>(),
                                             &fraction, ind);
             },
             10},
            {"get_data_interval as a timestamp", 1, SQL_C_TYPE_TIMESTAMP,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 SQLSMALLINT type = 0, sign = 0;
                 // Five SQLINTEGER words. A timestamp structure has only 16 bytes, so here the C
                 // type differs in layout and is not the wider of the two.
                 std::int32_t length = 20;
                 return s_get_data_interval(t.stmt_, 1, SQL_C_TYPE_TIMESTAMP, &type, &sign, &length,
                                            g.as<SQLINTEGER>(), ind);
             },
             20},
            {"get_data_numeric as a timestamp", 1, SQL_C_TYPE_TIMESTAMP,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 std::int32_t length = 19;
                 return s_get_data_numeric(t.stmt_, 1, SQL_C_TYPE_TIMESTAMP, &length, g.as<char>(), ind);
             },
             19},
            {"sql_get_data of a long into 2 bytes", 5, SQL_C_LONG,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 std::int32_t length = 2;
                 // The length of 2 is the room there is, while the buffer length claims 100. A
                 // SQLINTEGER needs 4 bytes, so the room has to win over both the claim and the
                 // type, and the length must still be 2 afterwards.
                 const SQLRETURN rc = s_sql_get_data(t.stmt_, 5, SQL_C_LONG, &length, g.as<char>(), 100, ind);
                 EXPECT_EQ(length, 2);
                 return rc;
             },
             2},
            {"sql_get_data of a text told 1000 bytes for 8", 4, SQL_C_CHAR,
             [](ValueBounds &t, guarded &g, SQLLEN *ind) {
                 std::int32_t length = 8;
                 const SQLRETURN rc = s_sql_get_data(t.stmt_, 4, SQL_C_CHAR, &length, g.as<char>(), 1000, ind);
                 // Of the 25 characters, 7 fit beside the terminator in 8 bytes. Cutting by the
                 // claimed 1000 would put the terminator far behind the block.
                 EXPECT_EQ(std::string(g.as<char>(), static_cast<std::size_t>(length)), std::string("abcdefg\0", 8));
                 return rc;
             },
             8},
        };
        for (const hostile &c : cases) {
            SCOPED_TRACE(c.name);
            // Executed anew for each case, because a column that one call has already read may
            // have no data left for the next.
            values_row();
            guarded g(c.width);
            SQLLEN ind = -7;
            const SQLRETURN rc = c.call(*this, g, &ind);
            EXPECT_TRUE(g.intact()) << "a byte beyond the call's fields was written";
            // Whether a conversion succeeds is up to the driver, so both success and error pass.
            // An invalid handle would mean that the call never got as far as the conversion.
            EXPECT_NE(rc, SQL_INVALID_HANDLE);
        }
        // The fields come from the driver's value: a timestamp's year is its
        // first field.
        values_row();
        SQLSMALLINT year = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(s_get_data_short(stmt_, 1, SQL_C_TYPE_TIMESTAMP, &year, &ind), SQL_SUCCESS);
        EXPECT_EQ(year, 2004);
        // The indicator reports the driver's full structure, 16 bytes, although only the 2 bytes
        // of the year were handed out. It must not be taken for the number of bytes returned.
        EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT)));
    }
}

// Fields that do not fit, or did not all arrive, and lengths beyond what
// arrived: HY090 before any driver call.
TEST_F(ValueBounds, ShortArraysAndLengthsBeyondTheirBlocksAreRefusedBeforeTheDriver)
{
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        open(dsn);
        // Shared by the get and the put cases. As an interval's type and sign the first two values
        // read 7 and 1, and 7 is SQL_IS_YEAR_TO_MONTH, which is what makes the one-word interval
        // case below a year-month one.
        SQLSMALLINT shorts[5] = {7, 1, 2, 3, 4}, year = 0, type = 0, sign = 0;
        SQLINTEGER words[5] = {2, 6, 0, 0, 0}, fraction = 0;
        char bytes[19] = {};
        SQLLEN ind = 0;
        struct refused {
            const char *name;
            std::function<SQLRETURN()> call;
        };
        // Both input and output of the get calls, so each lambda sets it again right before its
        // call. It counts bytes: 4 means two of a time's three parts, 16 means four of an
        // interval's five words.
        std::int32_t length = 0;
        const std::uint32_t s = stmt_;
        const refused cases[] = {
            {"get_data_time, 2 parts", [&] { length = 4; return s_get_data_time(s, 1, SQL_C_TYPE_TIME, &length, shorts, &ind); }},
            {"get_data_date, 1 part", [&] { length = 2; return s_get_data_date(s, 1, SQL_C_TYPE_DATE, &year, &length, shorts, &ind); }},
            {"get_data_timestamp, 4 parts",
             [&] { length = 8; return s_get_data_timestamp(s, 1, SQL_C_TYPE_TIMESTAMP, &year, &length, shorts, &fraction, &ind); }},
            {"get_data_interval, 4 words",
             [&] { length = 16; return s_get_data_interval(s, 1, SQL_C_INTERVAL_YEAR_TO_MONTH, &type, &sign, &length, words, &ind); }},
            {"get_data_numeric, 18 bytes", [&] { length = 18; return s_get_data_numeric(s, 2, SQL_C_NUMERIC, &length, bytes, &ind); }},
            {"put_data_date, 1 part", [&] { return s_put_data_date(s, 2004, 2, shorts, 0); }},
            {"put_data_time, 2 parts", [&] { return s_put_data_time(s, 4, shorts, 0); }},
            {"put_data_timestamp, 4 parts", [&] { return s_put_data_timestamp(s, 2004, 8, shorts, 0, 0); }},
            {"put_data_interval, type without sign", [&] { return s_put_data_interval(s, 20, words, 2, shorts, 0); }},
            {"put_data_interval, year-month with 1 word", [&] { return s_put_data_interval(s, 4, words, 4, shorts, 0); }},
            {"put_data_interval, day-second with 4 words",
             [&] {
                 // A day-to-second interval needs all five words, where year-to-month needs two.
                 // The 16 bytes sent here would be enough for the latter, so the check has to
                 // depend on the type.
                 const SQLSMALLINT day_second[2] = {SQL_IS_DAY_TO_SECOND, 0};
                 return s_put_data_interval(s, 16, words, 4, day_second, 0);
             }},
            {"put_data_numeric, 18 bytes", [&] { return s_put_data_numeric(s, 18, bytes, 0); }},
            {"put_data_integer, a length beyond its room", [&] { return s_put_data_integer(s, 5, 100000); }},
            {"sql_put_data, SQL_NTS without a NUL", [&] { return s_sql_put_data(s, 3, "abc", SQL_NTS); }},
            {"sql_put_data, a length beyond the block", [&] { return s_sql_put_data(s, 3, "abc", 4); }},
        };
        for (const refused &c : cases) {
            SCOPED_TRACE(c.name);
            // The get cases need a current row; without one they could fail for another reason
            // than the length. The put cases run although no parameter is waiting for data, so the
            // length must be judged before the statement's state.
            values_row();
            // After values_row(), so that the counters cover only the call under test.
            test_dm_reset();
            EXPECT_EQ(c.call(), SQL_ERROR);
            EXPECT_EQ(test_dm_calls(TEST_DM_GET_DATA) + test_dm_calls(TEST_DM_PUT_DATA), 0) << "the driver was called";
            EXPECT_EQ(diag(), "HY090 0 [Quillmar ODBC (Server)]Invalid string or buffer length");
        }
        // A catalog name: SQL_NTS without a NUL, a count past the block; a
        // counted name arrives without its terminator and is taken.
        s_sql_free_stmt(stmt_, SQL_CLOSE);
        // Each name is passed as block size, pointer and count, and "abc" is the third of the
        // four. The block size of 3 excludes the literal's own NUL, so SQL_NTS has no terminator
        // to find within it.
        EXPECT_EQ(s_sql_tables(stmt_, 0, nullptr, 0, 0, nullptr, 0, 3, "abc", SQL_NTS, 0, nullptr, 0), SQL_ERROR);
        EXPECT_EQ(diag().substr(0, 7), "HY090 0");
        EXPECT_EQ(s_sql_tables(stmt_, 0, nullptr, 0, 0, nullptr, 0, 3, "abc", 4, 0, nullptr, 0), SQL_ERROR);
        // Compares the SQLSTATE and the native code alone, not the message text.
        EXPECT_EQ(diag().substr(0, 7), "HY090 0");
        EXPECT_EQ(s_sql_tables(stmt_, 0, nullptr, 0, 0, nullptr, 0, 3, "abc", 3, 0, nullptr, 0), SQL_SUCCESS);
        // The successful call left a result set open, which has to be closed before the next
        // catalog call on the same statement. The two refused calls left none.
        s_sql_free_stmt(stmt_, SQL_CLOSE);
        // The block may also hold the terminator: 4 bytes sent, 3 of them counted.
        EXPECT_EQ(s_sql_tables(stmt_, 0, nullptr, 0, 0, nullptr, 0, 4, "abc", 3, 0, nullptr, 0), SQL_SUCCESS);
    }
}

namespace {

// One data-at-execution value: the column it goes into, its binding, the
// handler's put, and the same value as this process's own SQLPutData sends
// it.
struct dae_case {
    // Also a column name of the e2e_dae table, since it is pasted into both the INSERT and the
    // SELECT.
    const char *column;
    SQLSMALLINT c_type, sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    // Called while the statement waits for parameter 1, between the two s_sql_param_data calls. It
    // gets the server's statement handle, not the driver's.
    std::function<SQLRETURN(std::uint32_t)> put;
    // The value as the driver expects it in memory for c_type, whereas the put call receives it
    // split into fields. Its length or indicator is in direct_ind, the same number that the put
    // call passes last.
    std::vector<unsigned char> direct_value;
    SQLLEN direct_ind;
    bool pg_only;
    const char *expected;  // the value read back, or null when the drivers differ
};

template <typename T>
std::vector<unsigned char> bytes_of(const T &v)
{
    // Copies the object as it lies in memory, padding included. T must therefore be a plain C type
    // or structure that holds no pointers to other data.
    const auto *p = reinterpret_cast<const unsigned char *>(&v);
    return {p, p + sizeof v};
}

std::vector<dae_case> dae_cases()
{
    // Static because the lambdas below use these arrays without capturing them and run after this
    // function has returned.
    static const SQLSMALLINT month_day[2] = {2, 29}, time_parts[3] = {10, 11, 12}, ts_parts[5] = {2, 29, 10, 11, 12},
                             negative_ym[2] = {SQL_IS_YEAR_TO_MONTH, 1};
    static const SQLINTEGER ym_words[2] = {2, 6};
    // The value is little-endian in val: 0x12d687 is 1234567, and scale 3 makes it 1234.567. A
    // sign of 1 means positive here.
    SQL_NUMERIC_STRUCT numeric{};
    numeric.precision = 7;
    numeric.scale = 3;
    numeric.sign = 1;
    numeric.val[0] = 0x87;
    numeric.val[1] = 0xd6;
    numeric.val[2] = 0x12;  // 1234567
    // In an interval a sign of 1 means negative, the reverse of the numeric above, hence the
    // expected "-2 years -6 mons".
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = SQL_IS_YEAR_TO_MONTH;
    iv.interval_sign = 1;
    iv.intval.year_month.year = 2;
    iv.intval.year_month.month = 6;
    const SQL_DATE_STRUCT date{2004, 2, 29};
    const SQL_TIME_STRUCT time{10, 11, 12};
    // The fraction counts billionths of a second, so 500000000 is half a second.
    const SQL_TIMESTAMP_STRUCT ts{2004, 2, 29, 10, 11, 12, 500000000};
    return {
        {"si", SQL_C_SSHORT, SQL_SMALLINT, 5, 0, [](std::uint32_t s) { return s_put_data_smallint(s, 12, 2); },
         bytes_of(SQLSMALLINT{12}), 2, false, "12"},
        {"i", SQL_C_SLONG, SQL_INTEGER, 10, 0, [](std::uint32_t s) { return s_put_data_integer(s, -123456, 4); },
         bytes_of(SQLINTEGER{-123456}), 4, false, "-123456"},
        // A smallint put into a parameter bound as a 64-bit integer: the
        // bytes the driver reads past the value are zero.
        {"b", SQL_C_SBIGINT, SQL_BIGINT, 19, 0, [](std::uint32_t s) { return s_put_data_smallint(s, 7, 8); },
         bytes_of(SQLBIGINT{7}), 8, false, "7"},
        {"r", SQL_C_FLOAT, SQL_REAL, 7, 0, [](std::uint32_t s) { return s_put_data_float(s, 1.5f, 4); },
         bytes_of(1.5f), 4, false, nullptr},
        {"d", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, [](std::uint32_t s) { return s_put_data_double(s, 2.25, 8); },
         bytes_of(2.25), 8, false, nullptr},
        {"n", SQL_C_NUMERIC, SQL_NUMERIC, 12, 3,
         [numeric](std::uint32_t s) {
             // The structure is sent as raw bytes: precision, scale, sign and the 16 value bytes
             // make the 19 that are also given as the length.
             return s_put_data_numeric(s, sizeof numeric, reinterpret_cast<const char *>(&numeric), 19);
         },
         bytes_of(numeric), 19, true, nullptr},
        {"dt", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0,
         [](std::uint32_t s) { return s_put_data_date(s, 2004, sizeof month_day, month_day, 6); }, bytes_of(date), 6,
         false, "2004-02-29"},
        {"tm", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0,
         [](std::uint32_t s) { return s_put_data_time(s, sizeof time_parts, time_parts, 6); }, bytes_of(time), 6, false,
         "10:11:12"},
        {"ts", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
         [](std::uint32_t s) { return s_put_data_timestamp(s, 2004, sizeof ts_parts, ts_parts, 500000000, 16); },
         bytes_of(ts), 16, false, nullptr},
        // Ended by its NUL: SQLite's driver measures a text put with an
        // explicit length with strlen in a copy that it does not terminate.
        {"v", SQL_C_CHAR, SQL_VARCHAR, 40, 0, [](std::uint32_t s) { return s_sql_put_data(s, 6, "hello", SQL_NTS); },
         {'h', 'e', 'l', 'l', 'o', '\0'}, SQL_NTS, false, "hello"},
        {"iv", SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, 9, 0,
         [](std::uint32_t s) { return s_put_data_interval(s, sizeof ym_words, ym_words, sizeof negative_ym, negative_ym, 28); },
         bytes_of(iv), 28, true, "-2 years -6 mons"},
    };
}

// Sends one value with data at execution through this process's own
// driver calls, into row k.
std::string direct_dae(SQLHDBC dbc, const dae_case &c, int k)
{
    SQLHSTMT s = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    const std::string sql = "INSERT INTO e2e_dae (k, " + std::string(c.column) + ") VALUES (" + std::to_string(k) + ", ?)";
    // Serves two purposes in the bind below. As the indicator it makes SQLExecute ask for the
    // value; its address also fills the value pointer, which the driver only hands back as a token
    // and does not read as data. It has to stay alive until the execution is over.
    SQLLEN ind = SQL_DATA_AT_EXEC;
    SQLPOINTER token = nullptr;
    // Each later step runs only if the one before gave the expected code, so rc keeps the first
    // failure. A sequence that stopped while data was still wanted would return "rc=99", not
    // "rc=0".
    SQLRETURN rc = SQLPrepare(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
    if (SQL_SUCCEEDED(rc))
        rc = SQLBindParameter(s, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, c.size, c.digits, &ind,
                              static_cast<SQLLEN>(c.size), &ind);
    if (SQL_SUCCEEDED(rc))
        rc = SQLExecute(s);
    // The first SQLParamData selects the parameter and answers SQL_NEED_DATA again; the second,
    // after the put, carries out the insert.
    if (rc == SQL_NEED_DATA)
        rc = SQLParamData(s, &token);
    if (rc == SQL_NEED_DATA) {
        // A copy, because SQLPutData takes a non-const pointer and the case is const.
        std::vector<unsigned char> value = c.direct_value;
        rc = SQLPutData(s, value.data(), c.direct_ind);
        if (SQL_SUCCEEDED(rc))
            rc = SQLParamData(s, &token);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return "rc=" + std::to_string(rc);
}

}  // namespace

// Data at execution through every put call: the value read back is the
// one this process's own SQLPutData of the same value stores.
TEST_F(ValueBounds, DataAtExecutionThroughEveryPutCallStoresWhatADirectPutStores)
{
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        open(dsn);
        // Also clears a table left by an earlier run: a failed ASSERT in the loop leaves the test
        // before the DROP at its end.
        exec_direct(dbc_, "DROP TABLE IF EXISTS e2e_dae");
        exec_direct(dbc_, pg_ ? "CREATE TABLE e2e_dae (k INTEGER, si SMALLINT, i INTEGER, b BIGINT, r REAL, d DOUBLE "
                                "PRECISION, n NUMERIC(12,3), dt DATE, tm TIME, ts TIMESTAMP, v VARCHAR(40), iv INTERVAL)"
                              : "CREATE TABLE e2e_dae (k INTEGER, si SMALLINT, i INTEGER, b BIGINT, r REAL, d DOUBLE, "
                                "n NUMERIC(12,3), dt DATE, tm TIME, ts TIMESTAMP, v VARCHAR(40))");
        // Counts only the cases that run. The handler's row gets k and the direct one k + 100;
        // with 11 cases at most the two ranges cannot meet.
        int k = 0;
        for (const dae_case &c : dae_cases()) {
            if (c.pg_only && !pg_)
                continue;
            SCOPED_TRACE(c.column);
            ++k;
            const std::string sql =
                "INSERT INTO e2e_dae (k, " + std::string(c.column) + ") VALUES (" + std::to_string(k) + ", ?)";
            // Ends what the previous case left open on the shared statement before it is prepared
            // again.
            s_sql_free_stmt(stmt_, SQL_CLOSE);
            ASSERT_EQ(s_sql_prepare(stmt_, static_cast<std::int32_t>(sql.size() + 1), sql.c_str(), SQL_NTS),
                      SQL_SUCCESS) << diag();
            ASSERT_EQ(s_sql_bind_parameter(stmt_, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, 1, c.size, c.digits, c.size, 1),
                      SQL_SUCCESS) << diag();
            // What the client's send of its bound parameters leaves for a
            // value given at execution.
            auto *apd = static_cast<server_desc *>(lookup_stmt(stmt_)->apd);
            // Must follow the bind, which sets up the record, and precede the execution, which
            // reads it. Records are indexed by parameter number, so parameter 1 is records[1], and
            // element 0 is its first row of values.
            static_cast<SQLLEN *>(apd->records[1].indicator_array)[0] = SQL_DATA_AT_EXEC;
            ASSERT_EQ(s_sql_execute(stmt_), SQL_NEED_DATA) << diag();
            SQLSMALLINT number = 0;
            // The handler names the waiting parameter by its number, where the driver's
            // SQLParamData would return the bound pointer.
            ASSERT_EQ(s_sql_param_data(stmt_, &number), SQL_NEED_DATA) << diag();
            EXPECT_EQ(number, 1);
            EXPECT_EQ(c.put(stmt_), SQL_SUCCESS) << diag();
            // With the only parameter supplied, this second call runs the insert and reports its
            // result.
            EXPECT_EQ(s_sql_param_data(stmt_, &number), SQL_SUCCESS) << diag();

            // Goes through the same driver connection, so the server's handlers are the one
            // difference between the two rows.
            EXPECT_EQ(direct_dae(lookup_dbc(dbc_)->driver, c, k + 100), "rc=0");
            const std::string select = "SELECT " + std::string(c.column) + " FROM e2e_dae WHERE k = ";
            const std::string mine = value(select + std::to_string(k));
            EXPECT_EQ(mine, value(select + std::to_string(k + 100)));
            // Without an expected text the comparison above is the whole check; with one, a
            // mistake common to both ways is caught as well.
            if (c.expected) {
                EXPECT_EQ(mine, c.expected);
            }
        }
        exec_direct(dbc_, "DROP TABLE e2e_dae");
    }
}

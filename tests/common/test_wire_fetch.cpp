// Values fetched for real through the driver manager, from SQLite and from
// PostgreSQL, survive packing into wire arrays and unpacking byte for byte.
// Needs the pg fixture (see tests/tools/pg.cmake).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire_arrays.h"

namespace {

// Owns one environment, one connection and one statement handle. connect has to succeed before
// exec, because it allocates stmt last. The destructor frees the handles, so the object is handed
// on by reference, as fetch_column takes it.
struct Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string error;

    bool connect(const char *dsn)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // The version has to be set before a connection handle is allocated from env; the driver
        // manager refuses the allocation otherwise.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string cs = std::string("DSN=") + dsn;
        // SQL_DRIVER_NOPROMPT makes an incomplete DSN fail instead of opening a dialog, which
        // would hang an unattended run.
        SQLRETURN rc =
            SQLDriverConnect(dbc, nullptr, (SQLCHAR *)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            error = diag(SQL_HANDLE_DBC, dbc);
            return false;
        }
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        return true;
    }
    bool exec(const std::string &sql)
    {
        // Closes the cursor a previous query may have left open, since executing again on an open
        // cursor is an error. With no cursor open it does nothing.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        // SQL_NO_DATA is how ODBC reports a statement that succeeded but touched no rows, so it
        // counts as success.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            error = sql + ": " + diag(SQL_HANDLE_STMT, stmt);
            return false;
        }
        return true;
    }
    // Reads the first diagnostic record only. It has to run before another call on the same
    // handle, which would replace the records. The buffers start zeroed, so without a record the
    // result is a single space.
    static std::string diag(SQLSMALLINT type, SQLHANDLE h)
    {
        SQLCHAR state[6] = {}, msg[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
        return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(msg);
    }
    // Frees children before parents, and disconnects before freeing the connection, as ODBC
    // requires. The null checks let it run after a connect that stopped halfway, when stmt was not
    // yet allocated.
    ~Odbc()
    {
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// Fetches every row's column 1 as c_type into a vector of S.
template <class S> std::vector<S> fetch_column(Odbc &db, SQLSMALLINT c_type, std::string *error)
{
    std::vector<S> out;
    SQLRETURN rc;
    // Any other code ends the loop, an error as well as the end of the rows. A failed fetch
    // therefore shows as too few rows, which the count of 3 in FetchedValues::fetch catches.
    while ((rc = SQLFetch(db.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        S v;
        // Bytes the driver does not fill stay zero, so the later memcmp never reads indeterminate
        // values.
        std::memset(&v, 0, sizeof v);
        if (c_type == SQL_C_NUMERIC) {
            // The driver takes precision and scale from the application descriptor.
            SQLHDESC ard = nullptr;
            SQLGetStmtAttr(db.stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
            // The type goes first because setting it resets precision and scale to defaults. The
            // 20 and 4 below match the numeric(20,4) column, so 12345.6789 arrives as the
            // magnitude 123456789.
            SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0);
            SQLSetDescField(ard, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(20), 0);
            SQLSetDescField(ard, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(4), 0);
            // Tells SQLGetData to convert as the descriptor says. Changing c_type also means this
            // block runs for the first row only; later rows use the same descriptor settings.
            c_type = SQL_ARD_TYPE;
        }
        SQLLEN ind = 0;
        // ind must be supplied although it is not read: a NULL column without an indicator is an
        // error. With it, a NULL would leave v all zero.
        SQLRETURN g = SQLGetData(db.stmt, 1, c_type, &v, sizeof v, &ind);
        if (!SQL_SUCCEEDED(g)) {
            *error = Odbc::diag(SQL_HANDLE_STMT, db.stmt);
            // Drops the rows read so far, so the caller gets either the complete column or an
            // empty vector with the error text.
            return {};
        }
        out.push_back(v);
    }
    return out;
}

// A null query means that type is not tested for this source. Null entries in setup are skipped.
// The dsn doubles as the test name suffix.
struct Source {
    const char *dsn;
    const char *setup[4];
    const char *date_sql, *time_sql, *ts_sql, *numeric_sql, *interval_sql, *guid_sql;
};

// The tests assert on row positions, so each query orders by k. Row 1 carries the leap day and a
// fraction of a second, row 2 the year 1 and the negative numeric, row 3 the year 9999 and the
// largest numeric.
const Source sources[] = {
    {"qm_sqlite",
     {"DROP TABLE IF EXISTS t", "CREATE TABLE t (k int, d date, tm time, ts timestamp, n numeric(20,4))",
      "INSERT INTO t VALUES (1, '2024-02-29', '23:59:58', '1999-12-31 23:59:59.5', 12345.6789),"
      " (2, '0001-01-01', '00:00:00', '2038-01-19 03:14:07', -0.0001),"
      " (3, '9999-12-31', '12:34:56', '1970-01-01 00:00:00', 9999999999999999.9999)",
      nullptr},
     "SELECT d FROM t ORDER BY k",
     "SELECT tm FROM t ORDER BY k",
     "SELECT ts FROM t ORDER BY k",
     nullptr,
     nullptr,
     nullptr},
    {"qm_pg",
     {"DROP TABLE IF EXISTS t",
      "CREATE TABLE t (k int, d date, tm time, ts timestamp, n numeric(20,4), iv interval, u uuid)",
      "INSERT INTO t VALUES"
      " (1, '2024-02-29', '23:59:58', '1999-12-31 23:59:59.123456', 12345.6789, '3 days 04:05:06', "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'),"
      " (2, '0001-01-01', '00:00:00', '2038-01-19 03:14:07', -0.0001, '-1 day -02:00:00', "
      "'00000000-0000-0000-0000-000000000000'),"
      " (3, '9999-12-31', '12:34:56', '1970-01-01 00:00:00', 9999999999999999.9999, '2 years 3 months', "
      "'ffffffff-ffff-ffff-ffff-fffffffffffe')",
      nullptr},
     "SELECT d FROM t ORDER BY k",
     "SELECT tm FROM t ORDER BY k",
     "SELECT ts FROM t ORDER BY k",
     "SELECT n FROM t ORDER BY k",
     "SELECT iv < interval '0', extract(year from iv), extract(month from iv),"
     " abs(extract(day from iv)), abs(extract(hour from iv)), abs(extract(minute from iv)),"
     " floor(abs(extract(second from iv))), abs(extract(microseconds from iv))::bigint % 1000000 * 1000"
     " FROM t ORDER BY k",
     "SELECT u FROM t ORDER BY k"},
};

// Each test gets its own connection and a freshly created table t, so no test depends on another's
// rows. st is the record handed to the pack and unpack functions and is separate from the ODBC
// handle db.stmt.
class FetchedValues : public ::testing::TestWithParam<Source> {
protected:
    Odbc db;
    stmt_record *st = allocate_statement(nullptr);
    void SetUp() override
    {
        ASSERT_TRUE(db.connect(GetParam().dsn)) << GetParam().dsn << ": " << db.error;
        for (const char *sql : GetParam().setup)
            if (sql) {
                ASSERT_TRUE(db.exec(sql)) << db.error;
            }
    }
    void TearDown() override { free_statement(st); }

    // Uses EXPECT because ASSERT macros need a function returning void. Callers therefore repeat
    // the size check with ASSERT before they index into the result.
    template <class S> std::vector<S> fetch(const char *sql, SQLSMALLINT c_type)
    {
        EXPECT_TRUE(db.exec(sql)) << db.error;
        std::string error;
        auto v = fetch_column<S>(db, c_type, &error);
        EXPECT_EQ(error, "") << sql;
        EXPECT_EQ(v.size(), 3u) << sql;
        return v;
    }
};

// Releases the arrays the pack functions hand back, also when an ASSERT leaves the test early. The
// pointers start null, so slots that were never filled are harmless to free.
struct Freer {
    void *p[3] = {};
    ~Freer()
    {
        for (void *q : p)
            std::free(q);
    }
};

TEST_P(FetchedValues, DatesTimesAndTimestampsRoundTrip)
{
    auto d = fetch<SQL_DATE_STRUCT>(GetParam().date_sql, SQL_C_TYPE_DATE);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].year, 2024);
    EXPECT_EQ(d[0].day, 29);
    {
        Freer f;
        std::int32_t s[2];
        ASSERT_EQ(pack_dates(st, d.data(), 3, &f.p[0], &s[0], &f.p[1], &s[1], 0), 0);
        std::vector<SQL_DATE_STRUCT> out(3);
        ASSERT_EQ(unpack_dates(st, out.data(), 3, f.p[0], s[0], f.p[1], s[1]), 0);
        EXPECT_EQ(std::memcmp(out.data(), d.data(), 3 * sizeof(SQL_DATE_STRUCT)), 0);
    }
    auto t = fetch<SQL_TIME_STRUCT>(GetParam().time_sql, SQL_C_TYPE_TIME);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].second, 58);
    {
        Freer f;
        std::int32_t s;
        ASSERT_EQ(pack_times(st, t.data(), 3, &f.p[0], &s, 0), 0);
        std::vector<SQL_TIME_STRUCT> out(3);
        ASSERT_EQ(unpack_times(st, out.data(), 3, f.p[0], s), 0);
        EXPECT_EQ(std::memcmp(out.data(), t.data(), 3 * sizeof(SQL_TIME_STRUCT)), 0);
    }
    auto ts = fetch<SQL_TIMESTAMP_STRUCT>(GetParam().ts_sql, SQL_C_TYPE_TIMESTAMP);
    ASSERT_EQ(ts.size(), 3u);
    EXPECT_EQ(ts[1].year, 2038);
    // SQLite's row holds .5 and PostgreSQL's .123456, so the shared check is only that some
    // fraction arrived.
    EXPECT_NE(ts[0].fraction, 0u);
    {
        Freer f;
        std::int32_t s[3];
        ASSERT_EQ(pack_timestamps(st, ts.data(), 3, &f.p[0], &s[0], &f.p[1], &s[1], &f.p[2], &s[2], 0), 0);
        std::vector<SQL_TIMESTAMP_STRUCT> out(3);
        // unpack_timestamps takes the first two arrays in the opposite order to pack_timestamps:
        // slot 1, then 0, then 2. Each pointer has to travel with the s entry of the same index.
        ASSERT_EQ(unpack_timestamps(st, out.data(), 3, f.p[1], s[1], f.p[0], s[0], f.p[2], s[2]), 0);
        EXPECT_EQ(std::memcmp(out.data(), ts.data(), 3 * sizeof(SQL_TIMESTAMP_STRUCT)), 0);
    }
}

TEST_P(FetchedValues, NumericsRoundTrip)
{
    if (!GetParam().numeric_sql)
        GTEST_SKIP() << "no numeric conversion in " << GetParam().dsn;
    auto n = fetch<SQL_NUMERIC_STRUCT>(GetParam().numeric_sql, SQL_C_NUMERIC);
    ASSERT_EQ(n.size(), 3u);
    // In SQL_NUMERIC_STRUCT a sign of 0 means negative and 1 means positive.
    EXPECT_EQ(n[1].sign, 0);  // -0.0001
    Freer f;
    std::int32_t s;
    ASSERT_EQ(pack_numerics(st, n.data(), 3, &f.p[0], &s, 0), 0);
    std::vector<SQL_NUMERIC_STRUCT> out(3);
    ASSERT_EQ(unpack_numerics(st, out.data(), 3, f.p[0], s), 0);
    EXPECT_EQ(std::memcmp(out.data(), n.data(), 3 * sizeof(SQL_NUMERIC_STRUCT)), 0);
}

// The PostgreSQL driver reports intervals as text and leaves interval C
// structures unfilled, so the fields are fetched one by one from the server's
// own interval values and the structures built from them.
TEST_P(FetchedValues, IntervalsRoundTrip)
{
    if (!GetParam().interval_sql)
        GTEST_SKIP() << "no interval type in " << GetParam().dsn;
    ASSERT_TRUE(db.exec(GetParam().interval_sql)) << db.error;
    std::vector<SQL_INTERVAL_STRUCT> v;
    while (SQL_SUCCEEDED(SQLFetch(db.stmt))) {
        // The columns are, in order, the negative flag, years, months, days, hours, minutes, whole
        // seconds and nanoseconds. The query derives the last from microseconds: 6.5 seconds would
        // give 6500000 % 1000000 * 1000 = 500000000.
        SQLBIGINT f[8] = {};
        for (SQLUSMALLINT c = 1; c <= 8; ++c) {
            SQLLEN ind = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(db.stmt, c, SQL_C_SBIGINT, &f[c - 1], sizeof f[0], &ind)))
                << Odbc::diag(SQL_HANDLE_STMT, db.stmt);
        }
        SQL_INTERVAL_STRUCT iv;
        // A year-month value fills only part of the intval union. The rest has to be zero for the
        // memcmp at the end.
        std::memset(&iv, 0, sizeof iv);
        iv.interval_sign = f[0] ? SQL_TRUE : SQL_FALSE;
        // Any years or months select the year-month form, and the day and time columns are then
        // ignored. The query takes no absolute value of years and months, so such rows have to be
        // positive.
        if (f[1] || f[2]) {
            iv.interval_type = SQL_IS_YEAR_TO_MONTH;
            iv.intval.year_month = {static_cast<SQLUINTEGER>(f[1]), static_cast<SQLUINTEGER>(f[2])};
        } else {
            iv.interval_type = SQL_IS_DAY_TO_SECOND;
            iv.intval.day_second = {static_cast<SQLUINTEGER>(f[3]), static_cast<SQLUINTEGER>(f[4]),
                                    static_cast<SQLUINTEGER>(f[5]), static_cast<SQLUINTEGER>(f[6]),
                                    static_cast<SQLUINTEGER>(f[7])};
        }
        v.push_back(iv);
    }
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].intval.day_second.day, 3u);
    EXPECT_EQ(v[0].intval.day_second.second, 6u);
    // Row 2, '-1 day -02:00:00', becomes the flag plus day 1 and hour 2, because the structure's
    // fields are unsigned.
    EXPECT_EQ(v[1].interval_sign, SQL_TRUE);
    EXPECT_EQ(v[2].interval_type, SQL_IS_YEAR_TO_MONTH);
    EXPECT_EQ(v[2].intval.year_month.month, 3u);
    Freer f;
    std::int32_t s[2];
    ASSERT_EQ(pack_intervals(st, v.data(), 3, &f.p[0], &s[0], &f.p[1], &s[1], 0), 0);
    std::vector<SQL_INTERVAL_STRUCT> out(3);
    std::memset(out.data(), 0, 3 * sizeof(SQL_INTERVAL_STRUCT));
    // The arrays change places here too: slot 1 goes before slot 0, with the s entries swapped
    // alike.
    ASSERT_EQ(unpack_intervals(st, out.data(), 3, f.p[1], s[1], f.p[0], s[0]), 0);
    EXPECT_EQ(std::memcmp(out.data(), v.data(), 3 * sizeof(SQL_INTERVAL_STRUCT)), 0);
}

TEST_P(FetchedValues, GuidsRoundTrip)
{
    if (!GetParam().guid_sql)
        GTEST_SKIP() << "no uuid type in " << GetParam().dsn;
    auto g = fetch<SQLGUID>(GetParam().guid_sql, SQL_C_GUID);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].Data1, 0xa0eebc99u);
    // The last byte of the text form, fe, ends up last in Data4, while Data1 above holds the first
    // eight hex digits as one number.
    EXPECT_EQ(g[2].Data4[7], 0xfe);
    Freer f;
    std::int32_t s[3];
    ASSERT_EQ(pack_guids(st, g.data(), 3, &f.p[0], &s[0], &f.p[1], &s[1], &f.p[2], &s[2], 0), 0);
    std::vector<SQLGUID> out(3);
    ASSERT_EQ(unpack_guids(st, out.data(), 3, f.p[0], s[0], f.p[1], s[1], f.p[2], s[2]), 0);
    EXPECT_EQ(std::memcmp(out.data(), g.data(), 3 * sizeof(SQLGUID)), 0);
}

// Runs each TEST_P once per source. gtest allows only letters, digits and underscores in the
// generated suffix, which limits what a dsn may contain.
INSTANTIATE_TEST_SUITE_P(Sources, FetchedValues, ::testing::ValuesIn(sources),
                         [](const auto &info) { return std::string(info.param.dsn); });

}  // namespace

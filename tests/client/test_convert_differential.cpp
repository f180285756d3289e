// Block-mode cells converted to the application's C types, against what the
// same driver's SQLGetData gives a direct application through the driver
// manager. The bridge side fetches in block mode from the server program
// started standalone and converts each cached cell as SQLGetData in block
// mode will: the cell the cache describes, set_value with the IRD's column
// size, precision and scale, kivc_extract_data, and the column's SQLGetData
// offset stored back. Both sides read the same rows of an SQLite and a
// PostgreSQL fixture, every column as every C type of the table below, in
// pieces until the value is done; each call's return code, SQLSTATE, buffer
// and indicator must be the same, except the intended differences listed
// with their reasons.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "convert_cells.h"
#include "transfer_fixture.h"
#include "transfer_support.h"

namespace {

using namespace transfer_test;

// ---- the C types asked for ---------------------------------------------------------------------

struct target {
    const char *name;
    SQLSMALLINT c_type;
    SQLLEN buffer;  // BufferLength; a fixed-size type's size
    bool pieces;    // character and binary targets: called until the value is done
};

const target targets[] = {
    {"CHAR(64)", SQL_C_CHAR, 64, true},
    {"CHAR(6)", SQL_C_CHAR, 6, true},
    {"WCHAR(128)", SQL_C_WCHAR, 128, true},
    {"SLONG", SQL_C_SLONG, 4, false},
    {"SSHORT", SQL_C_SSHORT, 2, false},
    {"STINYINT", SQL_C_STINYINT, 1, false},
    {"SBIGINT", SQL_C_SBIGINT, 8, false},
    {"UBIGINT", SQL_C_UBIGINT, 8, false},
    {"DOUBLE", SQL_C_DOUBLE, 8, false},
    {"FLOAT", SQL_C_FLOAT, 4, false},
    {"NUMERIC", SQL_C_NUMERIC, 19, false},
    {"BIT", SQL_C_BIT, 1, false},
    {"TYPE_DATE", SQL_C_TYPE_DATE, 6, false},
    {"TYPE_TIME", SQL_C_TYPE_TIME, 6, false},
    {"TYPE_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, 16, false},
    {"BINARY(64)", SQL_C_BINARY, 64, true},
    {"BINARY(3)", SQL_C_BINARY, 3, true},
};

// Beyond the buffer: nothing may be written there.
constexpr std::size_t slack = 8;
constexpr unsigned char untouched = 0xa5;
constexpr SQLLEN no_indicator = -12345;
constexpr int most_pieces = 40;

// ---- one call's answer -------------------------------------------------------------------------

struct answer {
    SQLRETURN rc = 0;
    std::string state;
    std::vector<unsigned char> bytes;
    SQLLEN indicator = no_indicator;
};

std::string shown(const answer &a)
{
    std::ostringstream o;
    o << "rc " << a.rc << " " << (a.state.empty() ? "-" : a.state) << " ind " << a.indicator << " [";
    std::size_t n = a.bytes.size();
    while (n > 0 && a.bytes[n - 1] == untouched)
        --n;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = a.bytes[i];
        if (c >= 0x20 && c < 0x7f)
            o << c;
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            o << hex;
        }
    }
    o << "]";
    return o.str();
}

// The bytes of an answer that ODBC defines: a text up to its terminator, a
// binary value's bytes, a fixed-size type's size; none for NULL, an error
// or SQL_NO_DATA.
std::size_t defined_bytes(const target &t, const answer &a)
{
    if (!SQL_SUCCEEDED(a.rc) || a.indicator == SQL_NULL_DATA)
        return 0;
    const auto buffer = static_cast<std::size_t>(t.buffer);
    const std::size_t terminator = t.c_type == SQL_C_CHAR ? 1 : t.c_type == SQL_C_WCHAR ? 2 : 0;
    if (!t.pieces)
        return buffer;
    if (a.indicator < 0 || static_cast<std::size_t>(a.indicator) + terminator > buffer)
        return buffer;
    return static_cast<std::size_t>(a.indicator) + terminator;
}

bool same(const target &t, const answer &a, const answer &b)
{
    if (a.rc != b.rc || a.state != b.state)
        return false;
    if (!SQL_SUCCEEDED(a.rc))
        return true;  // an error's buffer and indicator are not defined
    const std::size_t n = defined_bytes(t, a);
    return a.indicator == b.indicator && std::memcmp(a.bytes.data(), b.bytes.data(), n) == 0;
}

// Every call of one value: pieces until a call that is not a truncation,
// and for character and binary targets the call after it.
using answers = std::vector<answer>;

template <typename Get>
answers all_pieces(const target &t, Get get)
{
    answers out;
    bool done = false;
    for (int call = 0; call < most_pieces; ++call) {
        answer a;
        a.bytes.assign(static_cast<std::size_t>(t.buffer) + slack, untouched);
        get(a);
        out.push_back(a);
        if (!t.pieces || done || !SQL_SUCCEEDED(a.rc))
            break;
        done = !(a.rc == SQL_SUCCESS_WITH_INFO && a.state == "01004");
    }
    return out;
}

// ---- the intended differences -----------------------------------------------------------------

// Where the cache's answer is meant to differ from the driver's: the driver
// named (or either), the targets and columns, what the driver's first call
// answers (any_answer: whatever it is) and the SQLSTATE of the cache's first
// call ("": the driver's rc and SQLSTATE, the bytes or later pieces
// differing; nullptr: whatever it is). Every entry must be met by each
// fixture it names, so that none outlives its reason.
constexpr SQLRETURN any_answer = -99;

struct intended {
    const char *dsn;  // "qm_sqlite", "qm_pg"; nullptr: either
    std::vector<SQLSMALLINT> c_types;
    const char *columns;  // names, space-separated
    SQLRETURN driver;
    const char *cache_state;
    const char *reason;
};

const std::vector<SQLSMALLINT> integers = {SQL_C_SLONG, SQL_C_SSHORT, SQL_C_STINYINT, SQL_C_SBIGINT, SQL_C_UBIGINT};
const std::vector<SQLSMALLINT> numbers = {SQL_C_SLONG, SQL_C_SSHORT, SQL_C_STINYINT, SQL_C_SBIGINT, SQL_C_UBIGINT,
                                          SQL_C_DOUBLE, SQL_C_FLOAT,  SQL_C_NUMERIC,  SQL_C_BIT};
const std::vector<SQLSMALLINT> datetimes = {SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP};
const std::vector<SQLSMALLINT> numbers_and_datetimes = {
    SQL_C_SLONG, SQL_C_SSHORT,  SQL_C_STINYINT, SQL_C_SBIGINT,   SQL_C_UBIGINT,   SQL_C_DOUBLE,
    SQL_C_FLOAT, SQL_C_NUMERIC, SQL_C_BIT,      SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP};

const intended intended_differences[] = {
    {nullptr, {SQL_C_WCHAR}, "i bg d n t dt ts b", SQL_SUCCESS, "",
     "SQL_C_WCHAR is served narrow (the UTF-8 text of SQL_C_CHAR) until the cache widens it"},
    {nullptr, integers, "d n", SQL_SUCCESS, "01S07",
     "a fraction dropped for an integer target is 01S07 in ODBC; both drivers truncate silently (SQLite reads "
     "'-1.0e-07' with strtol as -1)"},
    {nullptr, {SQL_C_TYPE_DATE, SQL_C_TYPE_TIME}, "ts", SQL_SUCCESS, "01S07",
     "a timestamp's time dropped for a date, or its fraction for a time, is 01S07 in ODBC; the drivers say nothing"},
    {nullptr, {SQL_C_SLONG, SQL_C_SSHORT, SQL_C_STINYINT, SQL_C_UBIGINT, SQL_C_BIT}, "i bg d n t", SQL_SUCCESS,
     "22003", "a value outside the target's range is 22003 in ODBC (-70000 as SSHORT, -5 as UBIGINT, 42 as BIT); the "
     "drivers wrap it or keep its low bytes"},
    {nullptr, numbers, "t", SQL_SUCCESS, "22018",
     "a text that is no number is 22018 in ODBC; the drivers give 0 (SQLite: NULL)"},
    {nullptr, numbers_and_datetimes, "i bg d dt ts b", SQL_SUCCESS, "07006",
     "conversions ODBC's table does not have (a date or a blob to a number, a number to a date, a date to a time): "
     "the drivers convert anyway, a date as its year"},
    {nullptr, datetimes, "n t", SQL_SUCCESS, "22008",
     "a text that is no date is 22008; the drivers make one up (DECIMAL columns are cached as the driver's text, so "
     "they answer as text does where ODBC has 07006)"},
    {nullptr, {SQL_C_CHAR}, "b", any_answer, "",
     "a binary value as text is two upper-case hexadecimal digits a byte; SQLite writes its X'..' literal, "
     "PostgreSQL lower-case digits"},
    {nullptr, {SQL_C_BINARY}, "i bg d n dt ts", any_answer, nullptr,
     "a fixed-size value as SQL_C_BINARY is the bytes of the C type the cache holds, in pieces to SQL_NO_DATA; "
     "SQLite gives its stored text, PostgreSQL refuses but integers (07006), which it repeats whole and never ends "
     "in pieces"},
    {"qm_sqlite", {SQL_C_CHAR}, "d", any_answer, "",
     "a double as text is the shortest text that reads back as the same value (-1e-07, as PostgreSQL has it); "
     "SQLite writes -1.0e-07"},
    {"qm_sqlite", {SQL_C_NUMERIC}, "i d n t dt ts b", SQL_ERROR, nullptr,
     "the SQLite driver has no SQL_C_NUMERIC"},
    {"qm_pg", {SQL_C_NUMERIC}, "i bg n t", SQL_SUCCESS, "",
     "the cache's SQL_NUMERIC_STRUCT carries the column's precision and its 19 bytes as the length; the PostgreSQL "
     "driver writes the value's digit count and a length of 0"},
    {"qm_pg", {SQL_C_NUMERIC}, "d", SQL_SUCCESS, "01S07",
     "a double as SQL_C_NUMERIC takes the column's scale (0), rounded with 01S07; the PostgreSQL driver picks the "
     "value's own scale (and reads -1e-07 as -1)"},
    {"qm_pg", {SQL_C_BINARY}, "t", any_answer, "",
     "the PostgreSQL driver ends the last binary piece of a text with a terminator in place of its last byte"},
};

bool names_column(const char *columns, const std::string &column)
{
    std::istringstream words(columns);
    std::string w;
    while (words >> w)
        if (w == column)
            return true;
    return false;
}

// The entry that explains a difference, or nullptr.
const intended *explained(const std::string &dsn, const std::string &column, const target &t, const answers &want,
                          const answers &got)
{
    for (const intended &e : intended_differences) {
        if (e.dsn && dsn.rfind(e.dsn, 0) != 0)
            continue;
        if (std::find(e.c_types.begin(), e.c_types.end(), t.c_type) == e.c_types.end() ||
            !names_column(e.columns, column))
            continue;
        const answer &driver = want.front(), &cache = got.front();
        if (e.driver != any_answer && driver.rc != e.driver)
            continue;
        const bool as_listed = !e.cache_state       ? true
                               : *e.cache_state ? cache.state == e.cache_state
                                                : cache.rc == driver.rc && cache.state == driver.state;
        if (!as_listed)
            continue;
        return &e;
    }
    return nullptr;
}

// ---- the fixtures ------------------------------------------------------------------------------

struct fixture_table {
    const char *dsn;
    std::vector<std::string> setup;
    const char *query;
    std::vector<const char *> columns;
};

const fixture_table fixtures[] = {
    {"qm_sqlite",
     {"DROP TABLE IF EXISTS conv_cells",
      "CREATE TABLE conv_cells (k integer, i integer, d double, n decimal(9,3), t varchar(24), dt date, "
      "ts timestamp, b blob)",
      "INSERT INTO conv_cells VALUES (1, 42, 3.75, -12.345, 'h' || char(233) || 'llo w' || char(246) || 'rld ' || "
      "char(8364), '2024-02-29', '2024-02-29 13:45:07.25', x'00ff8001')",
      "INSERT INTO conv_cells VALUES (2, -70000, -1e-07, -0.05, '17', '1999-12-31', '1999-12-31 23:59:58', x'7f')",
      "INSERT INTO conv_cells VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"},
     "SELECT i, d, n, t, dt, ts, b FROM conv_cells ORDER BY k",
     {"i", "d", "n", "t", "dt", "ts", "b"}},
    // bytea as VARBINARY: a LONGVARBINARY column keeps the statement out of
    // block mode.
    {"qm_pg;ByteaAsLongVarBinary=0",
     {"DROP TABLE IF EXISTS conv_cells",
      "CREATE TABLE conv_cells (k integer, i integer, bg bigint, d float8, n numeric(9,3), t varchar(24), dt date, "
      "ts timestamp, b bytea)",
      "INSERT INTO conv_cells VALUES (1, 42, 9007199254740993, 3.75, -12.345, U&'h\\00e9llo w\\00f6rld \\20ac', "
      "'2024-02-29', '2024-02-29 13:45:07.25', '\\x00ff8001')",
      "INSERT INTO conv_cells VALUES (2, -70000, -5, -1e-07, -0.05, '17', '1999-12-31', '1999-12-31 23:59:58', "
      "'\\x7f')",
      "INSERT INTO conv_cells VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"},
     "SELECT i, bg, d, n, t, dt, ts, b FROM conv_cells ORDER BY k",
     {"i", "bg", "d", "n", "t", "dt", "ts", "b"}},
};
constexpr int fixture_rows = 3;

// ---- the fixture -------------------------------------------------------------------------------

class ConvertDifferential : public bridge_fixture {
protected:
    // What the same driver's SQLGetData gives: each row of the query, each
    // column as t, piece by piece. [row][column] -> the calls.
    std::vector<std::vector<answers>> direct_side(const fixture_table &f, const target &t)
    {
        driver_manager &dm = direct_->dm;
        SQLHSTMT s = SQL_NULL_HSTMT;
        dm.AllocHandle(SQL_HANDLE_STMT, direct_->dbc, &s);
        std::vector<std::vector<answers>> rows;
        EXPECT_TRUE(SQL_SUCCEEDED(dm.ExecDirect(s, (SQLCHAR *)f.query, SQL_NTS)));
        while (SQL_SUCCEEDED(dm.Fetch(s))) {
            rows.emplace_back();
            for (std::size_t c = 1; c <= f.columns.size(); ++c)
                rows.back().push_back(all_pieces(t, [&](answer &a) {
                    a.rc = dm.GetData(s, static_cast<SQLUSMALLINT>(c), t.c_type, a.bytes.data(), t.buffer,
                                      &a.indicator);
                    SQLCHAR state[6] = {};
                    SQLINTEGER native = 0;
                    SQLSMALLINT n = 0;
                    if (a.rc != SQL_SUCCESS && a.rc != SQL_NO_DATA &&
                        SQL_SUCCEEDED(dm.GetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, nullptr, 0, &n)))
                        a.state = reinterpret_cast<const char *>(state);
                }));
        }
        dm.FreeHandle(SQL_HANDLE_STMT, s);
        return rows;
    }

    // The same from block-mode cells through the conversions.
    std::vector<std::vector<answers>> bridge_side(const fixture_table &f, const target &t)
    {
        std::vector<std::vector<answers>> rows;
        client_stmt *s = block_statement(2);
        EXPECT_EQ(exec_direct(s, f.query), SQL_SUCCESS) << first_message(s);
        while (ok(fetch(s))) {
            EXPECT_TRUE(s->flags & STMT_BLOCK_MODE) << first_message(s);
            rows.emplace_back();
            for (std::size_t c = 1; c <= f.columns.size(); ++c)
                rows.back().push_back(all_pieces(t, [&](answer &a) {
                    clear_error_list(&s->diag);
                    a.rc = get_cached(s, static_cast<int>(c), t, a.bytes.data(), &a.indicator);
                    if (a.rc != SQL_SUCCESS && a.rc != SQL_NO_DATA && s->diag.records)
                        a.state = s->diag.records->sqlstate;
                }));
        }
        EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
        dbc_->block_fetch_size = 0;
        return rows;
    }

    // SQLGetData in block mode: the current row's cell converted, the
    // column's offset kept for the next piece.
    static SQLRETURN get_cached(client_stmt *s, int column, const target &t, void *buffer, SQLLEN *indicator)
    {
        kivc_cell cell{};
        const SQLRETURN found = kivc_block_getdata_cell(s, column, &cell);
        if (found != SQL_SUCCESS)
            return found;
        const client_desc_record &ird = kivc_desc(s->ird)->records[column];
        kivc_value value{};
        set_value(&value, cell, static_cast<std::int32_t>(ird.length), ird.precision, ird.scale);
        const SQLRETURN rc = kivc_extract_data(s, static_cast<SQLUSMALLINT>(column), t.c_type, 0, buffer, t.buffer,
                                               indicator, indicator, 0, &value);
        kivc_desc(s->ard)->records[column].getdata_offset = static_cast<std::int32_t>(value.offset);
        return rc;
    }

    void compare(const fixture_table &f);
};

void ConvertDifferential::compare(const fixture_table &f)
{
    std::set<const intended *> met;
    connect(f.dsn);
    for (const std::string &sql : f.setup)
        ASSERT_TRUE(direct_->exec(sql)) << sql;
    for (const target &t : targets) {
        SCOPED_TRACE(t.name);
        const auto direct = direct_side(f, t);
        const auto bridge = bridge_side(f, t);
        ASSERT_EQ(direct.size(), static_cast<std::size_t>(fixture_rows));
        ASSERT_EQ(bridge.size(), direct.size());
        for (std::size_t r = 0; r < direct.size(); ++r)
            for (std::size_t c = 0; c < f.columns.size(); ++c) {
                const answers &want = direct[r][c];
                const answers &got = bridge[r][c];
                for (const answer &a : got)
                    EXPECT_EQ(a.bytes[static_cast<std::size_t>(t.buffer)], untouched)
                        << f.columns[c] << " row " << r + 1 << ": written past the buffer";
                bool equal = want.size() == got.size();
                for (std::size_t i = 0; equal && i < want.size(); ++i)
                    equal = same(t, want[i], got[i]);
                if (equal)
                    continue;
                if (const intended *e = explained(f.dsn, f.columns[c], t, want, got)) {
                    met.insert(e);
                    continue;
                }
                std::ostringstream o;
                o << f.dsn << " " << f.columns[c] << " row " << r + 1 << " as " << t.name << ":\n";
                for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i)
                    o << "  direct " << (i < want.size() ? shown(want[i]) : "(none)") << "\n  bridge "
                      << (i < got.size() ? shown(got[i]) : "(none)") << "\n";
                ADD_FAILURE() << o.str();
            }
    }
    direct_->exec("DROP TABLE conv_cells");
    for (const intended &e : intended_differences) {
        if (!e.dsn || std::string(f.dsn).rfind(e.dsn, 0) == 0) {
            EXPECT_TRUE(met.count(&e)) << "no longer differs on " << f.dsn << ": " << e.reason;
        }
    }
}

TEST_F(ConvertDifferential, SQLiteCellsConvertAsTheDriverGetsThem) { compare(fixtures[0]); }

TEST_F(ConvertDifferential, PostgreSQLCellsConvertAsTheDriverGetsThem) { compare(fixtures[1]); }

}  // namespace

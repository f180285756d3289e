// Block fetching as applications meet it: unixODBC loads the driver, the
// program runs standalone on the sandbox's loopback (switching the client's
// RPC call trace on, QMRPC=c), and the cluster's bridge DSNs with
// BLOCKFETCHSIZE=20 stand beside the same data sources directly. A
// forward-only reader by SQLFetch and SQLGetData fetches a block per 20 rows
// and reads its cells locally; isql prints what it prints directly.
#include <sql.h>
#include <sqlext.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "dm_program.h"
#include "rpc_trace_count.h"
#include "kiv_paths.h"
#include "server_process_util.h"

namespace {

constexpr int fixture_rows = 45;

struct source {
    const char *direct;
    const char *block;
};
constexpr source sources[] = {{"qm_sqlite", "qm_bridge_sqlite_block"}, {"qm_pg", "qm_bridge_pg_block"}};

constexpr char query[] = "SELECT id, amount, label, day, moment FROM b_typed ORDER BY id";

// 45 rows of integers, negative decimals, 2- to 4-byte UTF-8, dates and
// timestamps; every seventh row NULL but for its key.
std::vector<std::string> fixture()
{
    std::vector<std::string> sql = {
        "DROP TABLE IF EXISTS b_typed",
        "CREATE TABLE b_typed (id INTEGER, amount DECIMAL(10,2), label VARCHAR(40), day DATE, moment TIMESTAMP)"};
    const char *const labels[] = {"Grüße aus Köln", "東京 – ½ €", "smile 😀 done", "plain"};
    for (int i = 1; i <= fixture_rows; ++i) {
        char row[256];
        if (i % 7 == 0)
            std::snprintf(row, sizeof row, "INSERT INTO b_typed VALUES (%d, NULL, NULL, NULL, NULL)", i);
        else
            std::snprintf(row, sizeof row,
                          "INSERT INTO b_typed VALUES (%d, %d.%02d, '%s %d', '2024-%02d-%02d', "
                          "'2024-02-29 13:%02d:%02d')",
                          i, i % 2 ? -i : i * 10, i % 100, labels[i % 4], i, i % 12 + 1, i % 28 + 1, i % 60,
                          (i * 7) % 60);
        sql.push_back(row);
    }
    return sql;
}

// One connection through the driver manager.
struct connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool open = false;

    explicit connection(const char *dsn)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        open = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
    }
    ~connection()
    {
        if (open)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;
};

// Every row of sql as text, read by SQLFetch and SQLGetData (SQL_C_CHAR),
// NULL shown as such; forward_only asks for that cursor type.
std::vector<std::vector<std::string>> read_rows(const char *dsn, const char *sql, bool forward_only = false)
{
    std::vector<std::vector<std::string>> rows;
    connection c(dsn);
    EXPECT_TRUE(c.open) << dsn;
    if (!c.open)
        return rows;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt);
    if (forward_only) {
        EXPECT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0)));
    }
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS))) << dsn;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        std::vector<std::string> row;
        for (SQLUSMALLINT col = 1; col <= columns; ++col) {
            char text[256] = {};
            SQLLEN length = 0;
            EXPECT_EQ(SQLGetData(stmt, col, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS)
                << dsn << " row " << rows.size() + 1 << " column " << col;
            row.push_back(length == SQL_NULL_DATA ? "NULL" : text);
        }
        rows.push_back(row);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << dsn;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}

// The label column of every row as SQL_C_WCHAR: whole from a 512-byte
// buffer, or in pieces of buffer bytes concatenated; NULL as u"NULL". The
// first piece's indicator must give the whole value's bytes.
std::vector<std::u16string> read_wide_labels(const char *dsn, SQLLEN buffer, bool forward_only)
{
    std::vector<std::u16string> labels;
    connection c(dsn);
    EXPECT_TRUE(c.open) << dsn;
    if (!c.open)
        return labels;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt);
    if (forward_only)
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)query, SQL_NTS))) << dsn;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        std::u16string value;
        SQLLEN first = -99;
        for (int piece = 0;; ++piece) {
            std::vector<char16_t> part(static_cast<std::size_t>(buffer / 2) + 1, u'#');
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(stmt, 3, SQL_C_WCHAR, part.data(), buffer, &length);
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << dsn << " row " << labels.size() + 1;
            if (!SQL_SUCCEEDED(rc))
                break;
            if (piece == 0)
                first = length;
            if (length == SQL_NULL_DATA) {
                value = u"NULL";
                break;
            }
            value += part.data();
            if (rc == SQL_SUCCESS)
                break;
        }
        if (value != u"NULL") {
            EXPECT_EQ(first, static_cast<SQLLEN>(value.size() * 2)) << dsn << " row " << labels.size() + 1;
        }
        labels.push_back(value);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return labels;
}

class ClientBlockFetch : public qmtest::bridge_suite<ClientBlockFetch> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("QM_PG_DIR"))
            return;
        listener = new qmtest::bridge_listener;
        for (const source &src : sources)
            EXPECT_EQ(qmtest::run_sql(src.direct, fixture()), "");
    }
};

// The remote fetches a reader costs on a forward-only cursor: a block per 20
// rows and the one that finds the end. SQLite's driver opens static cursors
// unless asked otherwise: a scrollable cursor keeps the statement out of
// block mode, one fetch and five SQLGetData per row.
TEST_F(ClientBlockFetch, BlocksOfTwentyServeFetchAndGetDataLocally)
{
    struct reading {
        const char *bridge, *direct;
        bool forward_only;
        int fetches, get_data;
    };
    const reading readings[] = {
        {"qm_bridge_sqlite_block", "qm_sqlite", true, 3, 0},
        {"qm_bridge_pg_block", "qm_pg", false, 3, 0},
        {"qm_bridge_sqlite_block", "qm_sqlite", false, fixture_rows + 1, fixture_rows * 5},
    };
    for (const reading &r : readings) {
        SCOPED_TRACE(std::string(r.bridge) + (r.forward_only ? " forward-only" : " default cursor"));
        const auto want = read_rows(r.direct, query, r.forward_only);
        ASSERT_EQ(want.size(), static_cast<std::size_t>(fixture_rows));
        const std::size_t mark = qmtest::rpc_trace_mark();
        const auto got = read_rows(r.bridge, query, r.forward_only);
        EXPECT_EQ(qmtest::rpc_calls_since("sql_fetch", mark), r.fetches);
        EXPECT_EQ(qmtest::rpc_calls_since("sql_get_data", mark), r.get_data);
        EXPECT_EQ(got, want);
    }
}

TEST_F(ClientBlockFetch, IsqlPrintsTheTypedRowsAsTheDataSourceDoes)
{
    for (const source &src : sources) {
        for (const char *version : {"-2", "-3"}) {
            qmtest::compare_run run;
            run.argv = {"/usr/bin/isql", "-v", "-b", "{dsn}"};
            if (std::string(version) == "-3")
                run.argv.insert(run.argv.begin() + 3, version);
            run.input = std::string(query) + "\n";
            const std::size_t mark = qmtest::rpc_trace_mark();
            const qmtest::compare_result got = qmtest::expect_same_output(src.direct, src.block, run);
            // isql asks the same attributes of every column for every row: the
            // answers of the first row serve the rest.
            EXPECT_LE(qmtest::rpc_calls_since("sql_col_attribute", mark), 5 * 4) << "not once per row";
            EXPECT_EQ(got.status, 0) << got.out;
            EXPECT_NE(got.out.find("45 rows fetched"), std::string::npos) << got.out;
            EXPECT_NE(got.out.find("Köln"), std::string::npos) << got.out;
        }
    }
}

}  // namespace

// Wide text from the cache: the cell's UTF-8 as UTF-16 (2- to 4-byte
// characters, one outside the basic plane), whole or in 10-byte pieces that
// never split a character, equal to the driver's own wide answer.
TEST_F(ClientBlockFetch, WideTextFromBlocksIsTheDriversUtf16)
{
    for (const source &src : sources) {
        SCOPED_TRACE(src.block);
        const auto want = read_wide_labels(src.direct, 512, true);
        ASSERT_EQ(want.size(), static_cast<std::size_t>(fixture_rows));
        const std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(read_wide_labels(src.block, 512, true), want);
        EXPECT_EQ(read_wide_labels(src.block, 10, true), want);
        EXPECT_EQ(qmtest::rpc_calls_since("sql_get_data", mark), 0) << "served from the blocks";
    }
}

// SQLSetPos and SQLBulkOperations through the bridge, against the program
// started standalone in the sandbox (the client's RPC trace on, with
// values), PostgreSQL and SQLite behind it.
//
// - Our setpos_program (rowsets of 10 and of 5 after SQLExtendedFetch,
//   column- and row-wise, bulk operations with both bookmark types, columns
//   at execution) run through unixODBC against psqlODBC's keyset cursor and
//   SQLite's static one, directly and through the bridge DSN: the outputs,
//   the table as psql or sqlite3 reads it after every step among them, equal.
// - The remote calls the client makes: the row-operation array before the
//   rows, 2 bytes a row of the rowset; no rows before a delete.
// - The driver's entry points called directly (this program has them
//   compiled in): the local refusals, which make no remote call; an upload
//   the server refuses; a refused transfer after a refresh; the bookmarks of
//   added rows where the driver put them and nowhere else.
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "direct_connection.h"
#include "server_process_util.h"

#include "client_handles.h"
#include "kiv_paths.h"
#include "rpc_trace_count.h"

namespace {

using qmtest::record_1;

constexpr unsigned char guard = 0xA5;
constexpr SQLLEN guard_length = static_cast<SQLLEN>(0xA5A5A5A5A5A5A5A5);

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

bool all_guard(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != guard)
            return false;
    return true;
}

// ---- the RPC trace --------------------------------------------------------------

// The remote calls since the mark, each with the value lines traced for it.
struct traced_call {
    std::string name;
    std::string values;
};

std::vector<traced_call> calls_since(std::size_t from)
{
    static const std::string head = "Calling function: ";
    const std::string log = qmtest::read_file(kiv_paths::rpc_trace);
    std::vector<traced_call> calls;
    for (std::size_t at = log.find(head, from); at != std::string::npos;) {
        const std::size_t name_end = log.find('\n', at);
        const std::size_t next = log.find(head, name_end);
        calls.push_back({log.substr(at + head.size(), name_end - at - head.size()),
                         log.substr(name_end, (next == std::string::npos ? log.size() : next) - name_end)});
        at = next;
    }
    return calls;
}

std::string names(const std::vector<traced_call> &calls)
{
    std::string text;
    for (const traced_call &c : calls)
        text += c.name + " ";
    return text;
}

// ---- the fixture: the program standalone, a connection of the driver's own ------

class ClientSetPos : public qmtest::DirectEntry {
protected:
    static void SetUpTestSuite() { start_listener("ca"); }

    void TearDown() override
    {
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }

    // The fixture's connection opened with text, and stmt on it.
    void open_with_statement(const std::string &text)
    {
        ASSERT_NO_FATAL_FAILURE(open(text));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }

    // Each statement on a statement of its own.
    void exec(const std::vector<std::string> &sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        for (const std::string &one : sql) {
            const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)one.c_str(), SQL_NTS);
            EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << one << ": " << record_1(SQL_HANDLE_STMT, s);
            SQLFreeStmt(s, SQL_CLOSE);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    long count(const std::string &where)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        const std::string sql = "SELECT COUNT(*) FROM sp_harness WHERE " + where;
        SQLINTEGER n = -1;
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(s)))
            SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &length);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return n;
    }

    // sp_harness with rows 1 to 5, and stmt over it: a keyset cursor that
    // may change rows, `rows` a rowset, bookmarks as asked.
    void open_rowset(SQLULEN rows, SQLULEN bookmarks = SQL_UB_OFF)
    {
        exec({"DROP TABLE IF EXISTS sp_harness",
              "CREATE TABLE sp_harness (id INTEGER PRIMARY KEY, label VARCHAR(20))",
              "INSERT INTO sp_harness VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five')"});
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
                  SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0)));
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_SUCCESS);
        if (bookmarks != SQL_UB_OFF) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(bookmarks), 0),
                      SQL_SUCCESS);
        }
    }
    void run_query()
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, label FROM sp_harness ORDER BY id",
                                                SQL_NTS)))
            << record_1(SQL_HANDLE_STMT, stmt);
    }

    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// ---- the program compared ---------------------------------------------------------

struct program_case {
    const char *cursor;
    const char *direct, *bridge;
    bool postgres;
    std::vector<std::string> shown;  // lines the direct run shows (a real run, not two failures alike)
};

// The PG* variables of the cluster's pg.env, for psql.
std::vector<std::string> pg_env()
{
    std::vector<std::string> env;
    std::ifstream in(std::string(std::getenv("QM_PG_DIR")) + "/pg.env");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            env.push_back(line);
    return env;
}

const program_case program_cases[] = {
    {"keyset",
     "qm_pg_upd",
     "qm_bridge_pg_upd",
     true,
     {"SQLSetPos(3, SQL_UPDATE) = SQL_SUCCESS", "  table: 3 three updated 3.75 2024-04-04",
      "  status: DELETED SUCCESS DELETED SUCCESS DELETED SUCCESS DELETED SUCCESS DELETED SUCCESS", "  table: 200 added 200 250 2024-09-05",
      "SQLExtendedFetch(NEXT) = SQL_SUCCESS", "SQLSetPos(0, SQL_REFRESH) = SQL_SUCCESS",
      "  label (length 5) 'row 5'", "SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) = SQL_SUCCESS",
      "  table: 304 rebulk 304 380 2024-05-25", "  names the label of row 2", "  table: 401 put at exec 501.25 2024-06-10",
      "  status: ADDED ADDED ADDED"}},
    {"static",
     "qm_sqlite",
     "qm_bridge_sqlite",
     false,
     {"SQLSetPos(3, SQL_UPDATE) = SQL_SUCCESS", "  table: 3|three updated|3.75|2024-04-04",
      "  table: 200|added 200|250.0|2024-09-05", "SQLExtendedFetch(NEXT) = SQL_SUCCESS",
      "SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) = SQL_SUCCESS", "  table: 304|rebulk 304|380.0|2024-05-25",
      "SQLBulkOperations(SQL_DELETE_BY_BOOKMARK) = SQL_SUCCESS", "  status: ADDED ADDED ADDED"}},
};

class ClientSetPosProgram : public ClientSetPos, public ::testing::WithParamInterface<program_case> {};

// Every step prints the statuses, the count, the bound rows and the table:
// through the bridge all of it as the driver gives it directly.
TEST_P(ClientSetPosProgram, BridgePrintsWhatTheDriverPrints)
{
    const program_case &c = GetParam();
    const std::string dir = std::getenv("QM_PG_DIR");
    // The readers are not instrumented: the sanitizer runtime preloaded for
    // the driver stays out of them (psql hangs at its exit with it).
    const std::string reader =
        std::string("env -u LD_PRELOAD ") +
        (c.postgres ? "psql -X -A -t -F ' ' -c 'SELECT * FROM sp_rows ORDER BY id'"
                    : "sqlite3 -cmd '.timeout 20000' " + dir + "/sqlite/test.sqlite 'SELECT * FROM sp_rows ORDER BY id'");
    qmtest::compare_run run;
    run.argv = {QM_SETPOS_PROGRAM, c.cursor, "{dsn}", reader};
    if (c.postgres)
        run.env = pg_env();
    run.seconds = 60;
    const qmtest::compare_result got = qmtest::expect_same_output(c.direct, c.bridge, run);
    EXPECT_EQ(got.status, 0) << got.out;
    for (const std::string &line : c.shown)
        EXPECT_TRUE(contains(got.out, line + "\n")) << line << "\n" << got.out;
    EXPECT_FALSE(contains(got.out, "OVERWRITTEN")) << got.out;
    EXPECT_FALSE(contains(got.out, "WRITTEN\n")) << got.out;
    EXPECT_FALSE(contains(got.out, "reader did not start")) << got.out;
}

INSTANTIATE_TEST_SUITE_P(Drivers, ClientSetPosProgram, ::testing::ValuesIn(program_cases),
                         [](const ::testing::TestParamInfo<program_case> &info) {
                             return std::string(info.param.direct);
                         });

// ---- the remote calls ---------------------------------------------------------------

// SQLSetPos sends the row-operation array (2 bytes a row of the rowset)
// before the rows it uploads, and a delete uploads none; after
// SQLExtendedFetch the rowset is SQL_ROWSET_SIZE's.
TEST_F(ClientSetPos, TheOperationArrayGoesFirstTwoBytesARowAndADeleteSendsNoRows)
{
    open_with_statement("DSN=qm_bridge_pg_upd");
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "SQLExtendedFetch, SQL_ROWSET_SIZE 5" : "SQLFetchScroll, row array 10");
        const SQLULEN rows = extended ? 5 : 10;
        open_rowset(extended ? 1 : rows);
        if (extended) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_SUCCESS);
        }
        SQLINTEGER id[10] = {};
        char label[10][21] = {};
        SQLLEN id_length[10] = {}, label_length[10] = {};
        SQLUSMALLINT statuses[10] = {}, operations[10] = {};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, id_length), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, label, sizeof label[0], label_length), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0), SQL_SUCCESS);
        run_query();
        if (extended) {
            ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, statuses), SQL_SUCCESS);
        } else {
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        }
        ASSERT_STREQ(label[2], "three");

        std::strcpy(label[2], "changed");
        label_length[2] = SQL_NTS;
        std::size_t mark = qmtest::rpc_trace_mark();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << record_1(SQL_HANDLE_STMT, stmt);
        std::vector<traced_call> calls = calls_since(mark);
        ASSERT_GE(calls.size(), 4u) << names(calls);
        EXPECT_EQ(calls[0].name, "synch_row_operations_array") << names(calls);
        const std::string bytes = "pushing int32 n : " + std::to_string(rows * 2) + "\n";
        const std::string elements = "int16-array n : elements=" + std::to_string(rows) + ",";
        EXPECT_TRUE(contains(calls[0].values, bytes) && contains(calls[0].values, elements)) << calls[0].values;
        std::size_t uploads = 0, setpos = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].name.rfind("synch_bound_colin", 0) == 0) {
                ++uploads;
                EXPECT_LT(i, setpos) << names(calls);
            }
            if (calls[i].name == "sql_setpos")
                setpos = i;
        }
        EXPECT_EQ(uploads, 2u) << names(calls);
        EXPECT_LT(setpos, calls.size()) << names(calls);
        EXPECT_EQ(count("id = 3 AND label = 'changed'"), 1);

        operations[0] = SQL_ROW_PROCEED;
        for (SQLULEN r = 1; r < rows; ++r)
            operations[r] = SQL_ROW_IGNORE;
        mark = qmtest::rpc_trace_mark();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE))) << record_1(SQL_HANDLE_STMT, stmt);
        calls = calls_since(mark);
        ASSERT_GE(calls.size(), 2u) << names(calls);
        EXPECT_EQ(calls[0].name, "synch_row_operations_array") << names(calls);
        EXPECT_TRUE(contains(calls[0].values, bytes)) << calls[0].values;
        EXPECT_EQ(calls[1].name, "sql_setpos") << names(calls);
        EXPECT_FALSE(contains(names(calls), "synch_bound_colin")) << names(calls);
        EXPECT_EQ(count("id = 1"), 0);
        EXPECT_EQ(count("id > 1"), 4);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0), SQL_SUCCESS);
    }
}

// ---- local refusals -------------------------------------------------------------------

// What the client refuses itself, before any remote call: lock type and
// operation out of range, SQL_POSITION of row 0, a row beyond the wire's
// 16 bits, a bulk operation out of range, and both calls on a statement in
// block mode (its server cursor stands on the block's last row).
TEST_F(ClientSetPos, LocalRefusalsMakeNoRemoteCall)
{
    open_with_statement("DSN=qm_bridge_sqlite_block");
    exec({"DROP TABLE IF EXISTS sp_harness", "CREATE TABLE sp_harness (id INTEGER PRIMARY KEY, label VARCHAR(20))",
          "INSERT INTO sp_harness VALUES (1, 'one'), (2, 'two')"});
    SQLHSTMT scroll = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &scroll), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(scroll, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(scroll, (SQLCHAR *)"SELECT id, label FROM sp_harness ORDER BY id", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(scroll, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    // Forward-only (SQLite's driver defaults to static) with nothing bound: served from blocks.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, label FROM sp_harness ORDER BY id", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_TRUE(static_cast<client_stmt *>(stmt)->flags & STMT_BLOCK_MODE);

    const struct {
        const char *what;
        std::function<SQLRETURN()> call;
        SQLHSTMT on;
        const char *state, *text;
    } cases[] = {
        {"lock type 3", [&] { return SQLSetPos(scroll, 1, SQL_POSITION, 3); }, scroll, "HY092",
         "Option type out of range"},
        {"operation 5", [&] { return SQLSetPos(scroll, 1, 5, SQL_LOCK_NO_CHANGE); }, scroll, "HY092",
         "Option type out of range"},
        {"position on row 0", [&] { return SQLSetPos(scroll, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE); }, scroll, "HY109",
         "Invalid cursor position"},
        {"row 40000", [&] { return SQLSetPos(scroll, 40000, SQL_POSITION, SQL_LOCK_NO_CHANGE); }, scroll, "HY107",
         "Row value out of range"},
        {"row 32768 updated", [&] { return SQLSetPos(scroll, 32768, SQL_UPDATE, SQL_LOCK_NO_CHANGE); }, scroll,
         "HY107", "Row value out of range"},
        {"bulk operation 3", [&] { return SQLBulkOperations(scroll, 3); }, scroll, "HY092",
         "Option type out of range"},
        {"SQLSetPos in block mode", [&] { return SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); }, stmt,
         "HY109", "Invalid cursor position"},
        {"SQLBulkOperations in block mode", [&] { return SQLBulkOperations(stmt, SQL_ADD); }, stmt, "HY010",
         "Function sequence error"},
    };
    for (const auto &c : cases) {
        const std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(c.call(), SQL_ERROR) << c.what;
        EXPECT_EQ(calls_since(mark).size(), 0u) << c.what << ": " << names(calls_since(mark));
        EXPECT_EQ(record_1(SQL_HANDLE_STMT, c.on),
                  std::string(c.state) + " 0 [Quillmar ODBC (Client)]" + c.text)
            << c.what;
    }
    // HY109 is an ODBC 3 state.
    EXPECT_EQ(SQLSetPos(scroll, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    SQLCHAR origin[32] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, scroll, 1, SQL_DIAG_SUBCLASS_ORIGIN, origin, sizeof origin, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(origin), "ODBC 3.0");
    SQLFreeHandle(SQL_HANDLE_STMT, scroll);
}

// ---- uploads and transfers that fail --------------------------------------------------

// SQLSetPos ADD of row 2 whose label length the server refuses (past its
// 21-byte buffer) ends with that refusal, before the driver is called: no
// row is added. The same length in row 1, which the add does not read, is
// kept off the wire, and row 2 is added.
TEST_F(ClientSetPos, AnAddWhoseRowTheServerRefusesAddsNothing)
{
    open_with_statement("DSN=qm_bridge_pg_upd");
    open_rowset(3);
    SQLINTEGER id[3] = {};
    char label[3][21] = {};
    SQLLEN id_length[3] = {}, label_length[3] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, id_length), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, label, sizeof label[0], label_length), SQL_SUCCESS);
    run_query();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    id[1] = 900;
    std::strcpy(label[1], "refused");
    label_length[1] = 1000;
    std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(record_1(SQL_HANDLE_STMT, stmt).substr(0, 5), "HY090") << record_1(SQL_HANDLE_STMT, stmt);
    EXPECT_FALSE(contains(names(calls_since(mark)), "sql_setpos")) << names(calls_since(mark));
    EXPECT_EQ(count("id = 900"), 0);

    label_length[1] = SQL_NTS;
    label_length[0] = 1000;
    mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, stmt);
    EXPECT_TRUE(contains(names(calls_since(mark)), "sql_setpos")) << names(calls_since(mark));
    EXPECT_EQ(count("id = 900 AND label = 'refused'"), 1);
    EXPECT_EQ(label_length[0], 1000) << "the application's length stays as it was";
}

// The server's driver refreshed the row, then the transfer of the bound
// columns failed on the client (its C type made unknown underneath): the
// failure is returned, not a success over stale buffers.
TEST_F(ClientSetPos, ARefusedRefreshTransferIsReturned)
{
    open_with_statement("DSN=qm_bridge_pg_upd");
    open_rowset(3);
    SQLINTEGER id[3] = {};
    SQLLEN id_length[3] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, id_length), SQL_SUCCESS);
    run_query();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    auto *ard = static_cast<client_desc *>(static_cast<client_stmt *>(stmt)->ard);
    ard->records[1].concise_type = 12345;
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_TRUE(contains(names(calls_since(mark)), "sql_setpos")) << names(calls_since(mark));
    EXPECT_EQ(record_1(SQL_HANDLE_STMT, stmt).substr(0, 5), "HY000") << record_1(SQL_HANDLE_STMT, stmt);
    // Put right, a refresh of row 2 writes that row only (psqlODBC's second
    // refresh of a row gives the next one: that is the driver's own).
    ard->records[1].concise_type = SQL_C_SLONG;
    id[0] = id[1] = id[2] = -1;
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, stmt);
    EXPECT_GT(id[1], 1);
    EXPECT_EQ(id[0], -1);
    EXPECT_EQ(id[2], -1);
}

// ---- bookmarks of added rows ------------------------------------------------------------

struct bookmark_case {
    const char *name;
    SQLSMALLINT type;
    SQLLEN width;
    std::size_t step;  // where the driver puts row n's bookmark in a column-wise array
};

// SQL_C_BOOKMARK is 8 bytes here; psqlODBC writes 4-byte bookmarks into it
// and steps through a column-wise array by 4.
constexpr bookmark_case bookmark_cases[] = {
    {"SQL_C_VARBOOKMARK", SQL_C_VARBOOKMARK, 16, 16},
    {"SQL_C_BOOKMARK", SQL_C_BOOKMARK, 8, 4},
};

// SQLSetPos ADD of row 2 with variable bookmarks writes row 2's bookmark,
// length and indicator, and nothing of the other rows.
TEST_F(ClientSetPos, AnAddOfRowTwoWritesRowTwosBookmarkOnly)
{
    open_with_statement("DSN=qm_bridge_pg_upd");
    for (const bookmark_case &c : bookmark_cases) {
        SCOPED_TRACE(c.name);
        open_rowset(3, SQL_UB_VARIABLE);
        unsigned char marks[4 * 16];
        SQLLEN lengths[4];
        SQLINTEGER id[3] = {};
        char label[3][21] = {};
        SQLLEN id_length[3] = {}, label_length[3] = {};
        ASSERT_EQ(SQLBindCol(stmt, 0, c.type, marks, c.width, lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, id_length), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, label, sizeof label[0], label_length), SQL_SUCCESS);
        run_query();
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        std::memset(marks, guard, sizeof marks);
        for (SQLLEN &l : lengths)
            l = guard_length;
        id[1] = 910;
        std::strcpy(label[1], "added");
        label_length[1] = SQL_NTS;
        ASSERT_EQ(SQLSetPos(stmt, 2, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(count("id = 910"), 1);
        EXPECT_EQ(lengths[0], guard_length);
        EXPECT_GT(lengths[1], 0);
        EXPECT_LE(lengths[1], c.width);
        EXPECT_EQ(lengths[2], guard_length);
        EXPECT_EQ(lengths[3], guard_length);
        const std::size_t written = static_cast<std::size_t>(std::min<SQLLEN>(lengths[1], c.step));
        EXPECT_TRUE(all_guard(marks, c.step)) << "row 1's bookmark";
        EXPECT_FALSE(all_guard(marks + c.step, written)) << "row 2's bookmark";
        EXPECT_TRUE(all_guard(marks + c.step + written, sizeof marks - c.step - written)) << "past row 2's bookmark";
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

// Under row-wise binding each added row's bookmark lands in its own row:
// fetched by those bookmarks, every row comes back with its own key.
TEST_F(ClientSetPos, BookmarksOfRowWiseAddedRowsLandInTheirRows)
{
    open_with_statement("DSN=qm_bridge_pg_upd");
    for (const bookmark_case &c : bookmark_cases) {
        SCOPED_TRACE(c.name);
        struct row {
            SQLLEN mark_length;
            unsigned char mark[16];
            SQLLEN id_length;
            SQLINTEGER id;
            SQLLEN label_length;
            char label[21];
        } rows[4];
        std::memset(rows, guard, sizeof rows);
        open_rowset(3, SQL_UB_VARIABLE);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(row)), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 0, c.type, rows[0].mark, c.width, &rows[0].mark_length), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_length), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].label, sizeof rows[0].label, &rows[0].label_length),
                  SQL_SUCCESS);
        run_query();
        for (int r = 0; r < 3; ++r) {
            rows[r].id = 920 + r;
            rows[r].id_length = sizeof rows[r].id;
            std::snprintf(rows[r].label, sizeof rows[r].label, "row-wise %d", r);
            rows[r].label_length = SQL_NTS;
        }
        ASSERT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, stmt);
        for (int r = 0; r < 3; ++r) {
            EXPECT_GT(rows[r].mark_length, 0) << r;
            EXPECT_LE(rows[r].mark_length, c.width) << r;
            const auto written = static_cast<std::size_t>(rows[r].mark_length);
            EXPECT_TRUE(all_guard(rows[r].mark + written, sizeof rows[r].mark - written)) << r;
            rows[r].id = -1;
            rows[r].id_length = guard_length;
        }
        EXPECT_TRUE(all_guard(reinterpret_cast<unsigned char *>(&rows[3]), sizeof rows[3]));
        ASSERT_EQ(SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, stmt);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(rows[r].id, 920 + r) << r;
            EXPECT_EQ(rows[r].id_length, 4) << r;
        }
        EXPECT_TRUE(all_guard(reinterpret_cast<unsigned char *>(&rows[3]), sizeof rows[3]));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
                  SQL_SUCCESS);
    }
}

}  // namespace

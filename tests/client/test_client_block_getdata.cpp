// SQLGetData and the fetch calls on a statement in block mode, against the
// answers of the same calls outside it: unixODBC loads the driver, the
// program runs standalone on the sandbox's loopback with the client's RPC
// call trace on. Pieces of long values, wide text and binary cells come out
// of the cache as the remote path gives them; what block mode cannot do is
// refused locally, without a remote call.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "rpc_trace_count.h"

namespace {

// psqlODBC's Unicode driver describes text as SQL_WVARCHAR, which only the
// DISGUISEWIDE bridge lets into blocks, and bytea as unsized, which no
// block can hold: its query leaves the bytes out.
struct source {
    const char *plain;  // the bridge without blocks
    const char *block;  // the bridge with BLOCKFETCHSIZE=20
    const char *direct;
    const char *binary_type;
    const char *binary_value;  // 20 bytes 00 01 .. 13 as a literal
    const char *query;
};
constexpr source sources[] = {
    {"qm_bridge_sqlite", "qm_bridge_sqlite_block", "qm_sqlite", "VARBINARY(20)",
     "X'000102030405060708090a0b0c0d0e0f10111213'", "SELECT id, seventy, mixed, amount, bytes FROM bg_cells ORDER BY id"},
    {"qm_bridge_pg", "qm_bridge_pg_wide", "qm_pg", "BYTEA", "decode('000102030405060708090a0b0c0d0e0f10111213','hex')",
     "SELECT id, seventy, mixed, amount FROM bg_cells ORDER BY id"},
};

// 1- to 4-byte characters: a, é, €, 😀 (two UTF-16 units).
constexpr char mixed[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";

std::string mixed_narrow()
{
    std::string text;
    for (int i = 0; i < 5; ++i)
        text += mixed;
    return text;
}

// The same as UTF-16 in the bytes SQL_C_WCHAR gives.
std::string mixed_wide()
{
    const std::u16string one = u"a\u00e9\u20ac\U0001F600";
    std::string bytes;
    for (int i = 0; i < 5; ++i)
        for (char16_t unit : one) {
            bytes += static_cast<char>(unit & 0xff);
            bytes += static_cast<char>(unit >> 8);
        }
    return bytes;
}

std::vector<std::string> fixture(const source &src)
{
    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy += static_cast<char>('A' + i % 26);
    const std::string mixed_text = mixed_narrow();
    std::vector<std::string> sql = {"DROP TABLE IF EXISTS bg_cells",
                                    std::string("CREATE TABLE bg_cells (id INTEGER, seventy VARCHAR(100), mixed "
                                                "VARCHAR(100), bytes ") +
                                        src.binary_type + ", amount DECIMAL(10,3))"};
    for (int id = 1; id <= 3; ++id)
        sql.push_back("INSERT INTO bg_cells VALUES (" + std::to_string(id) + ", '" + seventy + "', '" + mixed_text +
                      "', " + src.binary_value + ", -" + std::to_string(id) + "2.125)");
    return sql;
}

struct connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool open = false;

    explicit connection(const std::string &text, SQLINTEGER version = SQL_OV_ODBC3)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        open = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
        if (open)
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~connection()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (open)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // The query on a forward-only cursor (the only kind blocks serve).
    bool run(const char *sql, bool scrollable = false, bool bookmarks = false)
    {
        if (bookmarks)
            SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                       reinterpret_cast<SQLPOINTER>(scrollable ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY), 0);
        return SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
    }
};

std::string first_state(SQLHSTMT stmt)
{
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length)))
        return "none";
    return reinterpret_cast<char *>(state);
}

// Every piece SQLGetData gives of one column of the current row, as
// "rc/indicator/bytes" lines, and the pieces' bytes concatenated.
struct pieces {
    std::vector<std::string> calls;
    std::string value;
};

pieces read_pieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, SQLLEN buffer)
{
    pieces p;
    for (int i = 0; i < 20; ++i) {
        std::vector<char> part(static_cast<std::size_t>(buffer) + 4, '#');
        SQLLEN indicator = -7;
        const SQLRETURN rc = SQLGetData(stmt, column, type, part.data(), buffer, &indicator);
        std::size_t bytes = 0;
        if (SQL_SUCCEEDED(rc) && indicator != SQL_NULL_DATA) {
            const std::size_t terminator = type == SQL_C_WCHAR ? 2 : type == SQL_C_BINARY ? 0 : 1;
            const auto whole = static_cast<std::size_t>(indicator);
            bytes = rc == SQL_SUCCESS_WITH_INFO || whole + terminator > static_cast<std::size_t>(buffer)
                        ? static_cast<std::size_t>(buffer) - terminator
                        : whole;
            if (type == SQL_C_WCHAR)
                bytes &= ~std::size_t{1};
            if (rc == SQL_SUCCESS_WITH_INFO && type == SQL_C_WCHAR) {
                // A piece of wide text ends on a character: its own terminator says where.
                std::size_t units = 0;
                while (units * 2 + 1 < bytes && (part[units * 2] || part[units * 2 + 1]))
                    ++units;
                bytes = units * 2;
            }
            p.value.append(part.data(), bytes);
        }
        p.calls.push_back(std::to_string(rc) + "/" + std::to_string(indicator) + "/" + std::to_string(bytes) +
                          (rc == SQL_ERROR ? " " + first_state(stmt) : ""));
        if (rc != SQL_SUCCESS_WITH_INFO)
            break;
    }
    return p;
}

class ClientBlockGetData : public qmtest::bridge_suite<ClientBlockGetData> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("QM_PG_DIR"))
            return;
        listener = new qmtest::bridge_listener;
        for (const source &src : sources)
            EXPECT_EQ(qmtest::run_sql(src.direct, fixture(src)), "");
    }
};

// Each request on the first row, in block mode and outside it: the same
// pieces (return code, indicator, bytes) and the same value, with no remote
// SQLGetData in block mode. Text in buffers that end inside a character is
// cut elsewhere by each driver (SQLite's driver even drops the second half
// of a surrogate pair that a piece ends inside): there the pieces from the
// cache must concatenate to the whole value.
TEST_F(ClientBlockGetData, PiecesFromTheCacheAreTheRemoteAnswers)
{
    struct request {
        SQLUSMALLINT column;
        SQLSMALLINT type;
        SQLLEN buffer;
        bool same_pieces;
    };
    const request requests[] = {
        {2, SQL_C_CHAR, 30, true},      // 70 characters: 29, 29, 12, then SQL_NO_DATA
        {2, SQL_C_CHAR, 200, true},
        {3, SQL_C_CHAR, 7, false},      // UTF-8 bytes of the 1- to 4-byte characters
        {3, SQL_C_WCHAR, 7, false},     // ends inside a unit
        {3, SQL_C_WCHAR, 10, false},    // ends inside the surrogate pair
        {3, SQL_C_WCHAR, 512, true},
        {5, SQL_C_BINARY, 6, true},     // 20 bytes: 6, 6, 6, 2
        {5, SQL_C_BINARY, 64, true},
        {5, SQL_C_DEFAULT, 8, true},
        {4, SQL_C_DEFAULT, 64, true},   // DECIMAL as text
        {1, SQL_C_DEFAULT, 8, true},
    };
    for (const source &src : sources) {
        for (const request &r : requests) {
            if (r.column == 5 && std::string(src.query).find("bytes") == std::string::npos)
                continue;
            SCOPED_TRACE(std::string(src.block) + " column " + std::to_string(r.column) + " type " +
                         std::to_string(r.type) + " buffer " + std::to_string(r.buffer));
            connection plain(std::string("DSN=") + src.plain), block(std::string("DSN=") + src.block),
                direct(std::string("DSN=") + src.direct);
            ASSERT_TRUE(plain.open && block.open && direct.open);
            ASSERT_TRUE(plain.run(src.query) && block.run(src.query) && direct.run(src.query));
            ASSERT_EQ(SQLFetch(plain.stmt), SQL_SUCCESS);
            ASSERT_EQ(SQLFetch(block.stmt), SQL_SUCCESS);
            ASSERT_EQ(SQLFetch(direct.stmt), SQL_SUCCESS);
            const std::size_t mark = qmtest::rpc_trace_mark();
            const pieces got = read_pieces(block.stmt, r.column, r.type, r.buffer);
            EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0) << "served from the block";
            const pieces want = read_pieces(plain.stmt, r.column, r.type, r.buffer);
            EXPECT_EQ(want.value, read_pieces(direct.stmt, r.column, r.type, r.buffer).value) << "the remote path";
            if (r.same_pieces) {
                EXPECT_EQ(got.value, want.value);
                EXPECT_EQ(got.calls, want.calls);
            } else {
                EXPECT_EQ(got.value, r.type == SQL_C_WCHAR ? mixed_wide() : mixed_narrow());
            }
            // One more call after the last piece: SQL_NO_DATA on both paths.
            char extra[64];
            SQLLEN indicator = 0;
            if (want.calls.size() > 1) {
                EXPECT_EQ(SQLGetData(block.stmt, r.column, r.type, extra, sizeof extra, &indicator),
                          SQLGetData(plain.stmt, r.column, r.type, extra, sizeof extra, &indicator));
            }
        }
    }
}

// What block mode refuses, it refuses on the client: the state the
// application gets, and not one remote call.
TEST_F(ClientBlockGetData, RefusalsInBlockModeStayOnTheClient)
{
    struct refusal {
        const char *what;
        bool scrollable;  // outside block mode, on a static cursor
        bool bookmarks;   // SQL_ATTR_USE_BOOKMARKS on (else the driver manager refuses column 0 itself)
        std::function<SQLRETURN(SQLHSTMT)> call;
        const char *state;
    };
    char target[64];
    SQLLEN indicator = 0;
    const refusal refusals[] = {
        {"SQLFetchScroll orientation 7", false, false, [](SQLHSTMT s) { return SQLFetchScroll(s, 7, 0); }, "HY106"},
        {"SQLFetchScroll PRIOR", false, false, [](SQLHSTMT s) { return SQLFetchScroll(s, SQL_FETCH_PRIOR, 0); }, "HY106"},
        {"SQLFetchScroll ABSOLUTE", false, false, [](SQLHSTMT s) { return SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2); },
         "HY106"},
        {"SQLFetchScroll orientation 7, static cursor", true, false, [](SQLHSTMT s) { return SQLFetchScroll(s, 7, 0); },
         "HY106"},
        {"SQLFetchScroll BOOKMARK without FETCH_BOOKMARK_PTR", true, true,
         [](SQLHSTMT s) { return SQLFetchScroll(s, SQL_FETCH_BOOKMARK, 0); }, "HY111"},
        {"SQLGetData column 0 as SQL_C_LONG", false, true,
         [&](SQLHSTMT s) { return SQLGetData(s, 0, SQL_C_LONG, target, sizeof target, &indicator); }, "HY003"},
        {"SQLGetData into a null target", false, false,
         [&](SQLHSTMT s) { return SQLGetData(s, 2, SQL_C_CHAR, nullptr, sizeof target, &indicator); }, "HY009"},
        {"SQLGetData column 9", false, false,
         [&](SQLHSTMT s) { return SQLGetData(s, 9, SQL_C_CHAR, target, sizeof target, &indicator); }, "07009"},
        {"SQLGetData negative buffer length", false, false,
         [&](SQLHSTMT s) { return SQLGetData(s, 2, SQL_C_CHAR, target, -1, &indicator); }, "HY090"},
    };
    for (const source &src : sources) {
        for (const refusal &r : refusals) {
            SCOPED_TRACE(std::string(src.block) + ": " + r.what);
            connection c(std::string("DSN=") + src.block);
            ASSERT_TRUE(c.open);
            ASSERT_TRUE(c.run(src.query, r.scrollable, r.bookmarks));
            ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
            const std::size_t mark = qmtest::rpc_trace_mark();
            EXPECT_EQ(r.call(c.stmt), SQL_ERROR);
            EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
            EXPECT_EQ(first_state(c.stmt), r.state);
        }
    }
}

// A call refused on the client shows its own record only: the warning the
// server still holds from the SQLGetData before is not this call's.
TEST_F(ClientBlockGetData, ALocalRefusalShowsOnlyItsOwnRecord)
{
    struct step {
        const char *what;
        std::function<SQLRETURN(SQLHSTMT)> warn;  // leaves a warning on the server
    };
    char narrow[4];
    SQLLEN indicator = 0;
    const step steps[] = {
        {"SQLGetData", [&](SQLHSTMT s) {
             SQLFetch(s);
             return SQLGetData(s, 2, SQL_C_CHAR, narrow, sizeof narrow, &indicator);
         }},
        {"SQLFetchScroll", [&](SQLHSTMT s) {
             SQLBindCol(s, 2, SQL_C_CHAR, narrow, sizeof narrow, &indicator);
             return SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
         }},
    };
    for (const source &src : sources) {
        for (const step &w : steps) {
            SCOPED_TRACE(std::string(src.plain) + " after " + w.what);
            connection c(std::string("DSN=") + src.plain);
            ASSERT_TRUE(c.open);
            ASSERT_TRUE(c.run(src.query, true, true));
            ASSERT_EQ(w.warn(c.stmt), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(first_state(c.stmt), "01004");
            EXPECT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
            SQLINTEGER records = -1;
            EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, c.stmt, 0, SQL_DIAG_NUMBER, &records, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(records, 1);
            EXPECT_EQ(first_state(c.stmt), "HY111");
            SQLCHAR state[6] = {}, message[256] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, c.stmt, 2, state, &native, message, sizeof message, &length),
                      SQL_NO_DATA)
                << state;
        }
    }
}

// A cursor name means nothing to rows served from a block: the name comes
// with a warning (native 31). SQLFreeStmt(SQL_UNBIND) leaves the block's
// bindings alone (the application bound nothing), so the rows go on.
TEST_F(ClientBlockGetData, CursorNameWarnsAndUnbindKeepsTheBlock)
{
    for (const source &src : sources) {
        SCOPED_TRACE(src.block);
        connection c(std::string("DSN=") + src.block);
        ASSERT_TRUE(c.open);
        ASSERT_TRUE(c.run(src.query));
        ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
        char name[64] = {};
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetCursorName(c.stmt, (SQLCHAR *)name, sizeof name, &length), SQL_SUCCESS_WITH_INFO);
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT message_length = 0;
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, c.stmt, 1, state, &native, message, sizeof message, &message_length),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(state), "01000");
        EXPECT_EQ(native, 31);
        EXPECT_NE(std::string(reinterpret_cast<char *>(message)).find("block fetch mode"), std::string::npos);
        const std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(SQLFreeStmt(c.stmt, SQL_UNBIND), SQL_SUCCESS);
        EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
        for (const char *want : {"2", "3"}) {
            ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
            char id[8] = {};
            SQLLEN indicator = 0;
            EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, id, sizeof id, &indicator), SQL_SUCCESS);
            EXPECT_STREQ(id, want);
        }
        EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0) << "still served from the block";
    }
}

// SQLExtendedFetch of an ODBC 2 application: orientation 7 refused on the
// client; in block mode every row served by SQL_FETCH_NEXT as one-row
// rowsets with their count and status, PRIOR refused.
TEST_F(ClientBlockGetData, ExtendedFetchInBlockModeServesNextOnly)
{
    for (const source &src : sources) {
        SCOPED_TRACE(src.block);
        connection c(std::string("DSN=") + src.block, SQL_OV_ODBC2);
        ASSERT_TRUE(c.open);
        ASSERT_TRUE(c.run(src.query));
        SQLULEN rows = 99;
        SQLUSMALLINT status[2] = {77, 77};
        std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(SQLExtendedFetch(c.stmt, 7, 0, &rows, status), SQL_ERROR);
        EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
        EXPECT_EQ(first_state(c.stmt), "S1106");  // the driver manager's ODBC 2 name of HY106
        int served = 0;
        mark = qmtest::rpc_trace_mark();
        while (SQLExtendedFetch(c.stmt, SQL_FETCH_NEXT, 0, &rows, status) == SQL_SUCCESS) {
            EXPECT_EQ(rows, 1u);
            EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
            EXPECT_EQ(status[1], 77) << "one row's status only";
            char id[8] = {};
            SQLLEN indicator = 0;
            EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, id, sizeof id, &indicator), SQL_SUCCESS);
            EXPECT_EQ(std::atoi(id), ++served);
            if (served == 1) {
                EXPECT_EQ(SQLExtendedFetch(c.stmt, SQL_FETCH_PRIOR, 0, &rows, status), SQL_ERROR);
                EXPECT_EQ(first_state(c.stmt), "S1106");
            }
        }
        EXPECT_EQ(served, 3);
        EXPECT_EQ(qmtest::rpc_calls_since("sql_extended_fetch", mark), 1) << "one block held the three rows";
        EXPECT_EQ(qmtest::rpc_calls_since("sql_get_data", mark), 0);
    }
}

// SQL_FETCH_BOOKMARK sends the application's bookmark as long as the
// server's bookmark column says, within the connection's maximum
// (MaxBookMarkSize of the {Settings} section): on a static cursor the row
// it names comes back; with a maximum below the column's length the fetch
// is refused before any byte is sent.
TEST_F(ClientBlockGetData, FetchByBookmarkWithinTheConnectionsMaximum)
{
    const std::string cluster_ini = std::getenv("ODBCINI");
    const std::string small_ini = "/tmp/bg-small-bookmarks.ini";
    {
        std::string text = qmtest::read_file(cluster_ini);
        text.replace(text.find("{Settings}\n"), 11, "{Settings}\nMaxBookMarkSize = 2\n");
        std::FILE *f = std::fopen(small_ini.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    for (const source &src : sources) {
        for (const bool small : {false, true}) {
            SCOPED_TRACE(std::string(src.plain) + (small ? " MaxBookMarkSize 2" : ""));
            ::setenv("ODBCINI", small ? small_ini.c_str() : cluster_ini.c_str(), 1);
            connection c(std::string("DSN=") + src.plain);
            ::setenv("ODBCINI", cluster_ini.c_str(), 1);
            ASSERT_TRUE(c.open);
            ASSERT_TRUE(c.run(src.query, true, true));
            ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
            ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
            char bookmark[64] = {};
            SQLLEN length = 0;
            ASSERT_EQ(SQLGetData(c.stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &length), SQL_SUCCESS);
            ASSERT_GT(length, 2);
            ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(c.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, bookmark, 0)));
            const std::size_t mark = qmtest::rpc_trace_mark();
            const SQLRETURN rc = SQLFetchScroll(c.stmt, SQL_FETCH_BOOKMARK, 0);
            if (small) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(qmtest::rpc_calls_since("synch_bookmark", mark), 0);
                EXPECT_EQ(first_state(c.stmt), "HY111");
                continue;
            }
            EXPECT_EQ(rc, SQL_SUCCESS) << first_state(c.stmt);
            EXPECT_EQ(qmtest::rpc_calls_since("synch_bookmark", mark), 1);
            char id[8] = {};
            SQLLEN indicator = 0;
            EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, id, sizeof id, &indicator), SQL_SUCCESS);
            EXPECT_STREQ(id, "2") << "the bookmarked row";
        }
    }
    ::unlink(small_ini.c_str());
}

// A catalog result set read by SQLGetData of at least a fifth of its
// columns goes to blocks of 10 rows at its second fetch; the rows are the
// driver's.
TEST_F(ClientBlockGetData, TypeInfoReadByGetDataGoesToBlocksOfTen)
{
    for (const source &src : sources) {
        SCOPED_TRACE(src.plain);
        const auto read_type_info = [](const std::string &dsn, int *remote_fetches) {
            std::vector<std::string> rows;
            connection c("DSN=" + dsn);
            EXPECT_TRUE(c.open);
            SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(c.stmt, SQL_ALL_TYPES)));
            const std::size_t mark = qmtest::rpc_trace_mark();
            while (SQLFetch(c.stmt) == SQL_SUCCESS) {
                std::string row;
                for (SQLUSMALLINT column : {1, 2, 3, 9}) {
                    char text[256] = {};
                    SQLLEN indicator = 0;
                    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(c.stmt, column, SQL_C_CHAR, text, sizeof text, &indicator)));
                    row += indicator == SQL_NULL_DATA ? std::string("NULL|") : std::string(text) + "|";
                }
                rows.push_back(row);
            }
            *remote_fetches = qmtest::rpc_calls_since("sql_fetch", mark);
            return rows;
        };
        int direct_fetches = 0, bridge_fetches = 0;
        const auto want = read_type_info(src.direct, &direct_fetches);
        const auto got = read_type_info(src.plain, &bridge_fetches);
        ASSERT_GT(want.size(), 12u);
        EXPECT_EQ(got, want);
        // The first row by itself, then the rest in blocks of 10 and the end.
        const int blocks = static_cast<int>((want.size() - 1 + 9) / 10);
        EXPECT_GE(bridge_fetches, 1 + blocks);
        EXPECT_LE(bridge_fetches, 2 + blocks);
    }
}

}  // namespace

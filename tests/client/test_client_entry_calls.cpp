// The statement, execution and diagnostic entry points called directly, as
// a harness without a driver manager calls them, on a connection opened
// through the bridge to the cluster's SQLite data source (the program
// started standalone in the sandbox, its logon checked against the
// sandbox's users). The serving process switches the client's RPC call
// trace on, so every case can tell whether a remote call was made.
//
// Each entry point refuses an invalid handle with -2, leaving no record and
// making no remote call; the frame's and the local checks' refusals carry
// their texts and make no remote call either; and the outputs the driver
// writes for the application stop at their ODBC widths (guard bytes).
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_handles.h"
#include "direct_connection.h"
#include "rpc_trace_count.h"

namespace {

// A value other than zero, so that a stray terminator or the zero upper bytes of a small integer
// written too wide show up against it.
constexpr unsigned char guard = 0xA5;

using qmtest::record_1;
using qmtest::rpc_calls_since;
using qmtest::rpc_trace_mark;

// "STATE native text" as the client posts it: the text after its component.
std::string client_record(const char *state_native_text)
{
    // The state fills positions 0 to 4 and a blank stands at 5, so a search from 6 finds the blank
    // after the native number. In "HY009 0 Invalid use of null pointer" that is position 7, the
    // text starts at 8, and the result reads "HY009 0 [Quillmar ODBC (Client)]Invalid use of null
    // pointer". A record needs all three parts.
    const std::string r = state_native_text;
    const std::size_t text = r.find(' ', 6) + 1;
    return r.substr(0, text) + "[Quillmar ODBC (Client)]" + r.substr(text);
}

// True when the n bytes from p still hold the fill pattern, which also holds for n = 0. Callers
// pass the address just past the expected output and the number of bytes left in the array.
bool all_guard(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != guard)
            return false;
    return true;
}

// One statement on an open connection, over a table whose two rows the cases count on: the row
// count of 2, the column size of 20 and the value cut to "al" follow from what SetUp writes. Cases
// change the state of stmt freely, since each case gets its own.
class EntryCalls : public qmtest::DirectEntry {
protected:
    // gtest runs this once before the first case, while the connection, the statement and the
    // table are made again for each case.
    static void SetUpTestSuite() { start_listener("c"); }

    void SetUp() override
    {
        // Stopping here leaves stmt null, which TearDown allows for.
        if (!set_up())
            return;
        // A fatal assertion inside open returns from open alone; the wrapper makes it end SetUp
        // too, before a statement is allocated on a connection that did not open.
        ASSERT_NO_FATAL_FAILURE(open("DSN=qm_bridge_sqlite"));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        // Dropped first so that a table left by an earlier case does not make the CREATE fail.
        exec("DROP TABLE IF EXISTS e_calls");
        exec("CREATE TABLE e_calls (id INTEGER, label VARCHAR(20))");
        // The length matters: 'alphabet' is 8 characters, the indicator expected of SQLGetData in
        // OutputsStopAtTheirWidths, and is too long for the 3-byte binding that provokes the
        // truncation warning.
        exec("INSERT INTO e_calls VALUES (1, 'alphabet')");
        exec("INSERT INTO e_calls VALUES (2, 'beta')");
    }
    void TearDown() override
    {
        // gtest calls TearDown after a failed SetUp as well, so there may be no statement to free.
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }

    // Runs a statement whose result nobody reads. SQL_SUCCESS_WITH_INFO passes too; on failure the
    // message shows the SQL and the first diagnostic record.
    void exec(const char *sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS))) << sql << ": "
                                                                                 << record_1(SQL_HANDLE_STMT, stmt);
        // Closes a cursor the statement may have opened, so that stmt can execute the next text;
        // the handle itself stays allocated.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// Every entry point of the statement, execution and diagnostic calls, on one
// handle standing where its handle goes.
struct entry_case {
    // More than a label: FrameRefusalsNameTheEntryPoint compares it with its own list and skips
    // the names that contain "Diag", so the spelling counts.
    const char *name;
    // Takes the handle as an argument, so the same list serves live, freed, null and wrong-kind
    // handles.
    std::function<SQLRETURN(SQLHANDLE)> call;
};

std::vector<entry_case> entry_cases()
{
    // Static because the lambdas run after this function has returned; they can name static
    // variables without capturing them. The calls share these outputs, and SQLDescribeCol even
    // gets the same one several times, so only the return codes mean anything.
    static SQLCHAR text[] = "SELECT 1";
    static SQLCHAR buffer[64];
    static SQLSMALLINT small;
    static SQLLEN length;
    static SQLULEN size;
    static SQLINTEGER integer;
    return {
        {"SQLPrepare", [](SQLHANDLE h) { return SQLPrepare(h, text, SQL_NTS); }},
        {"SQLExecute", [](SQLHANDLE h) { return SQLExecute(h); }},
        {"SQLExecDirect", [](SQLHANDLE h) { return SQLExecDirect(h, text, SQL_NTS); }},
        {"SQLNumResultCols", [](SQLHANDLE h) { return SQLNumResultCols(h, &small); }},
        {"SQLRowCount", [](SQLHANDLE h) { return SQLRowCount(h, &length); }},
        {"SQLDescribeCol",
         [](SQLHANDLE h) { return SQLDescribeCol(h, 1, buffer, sizeof buffer, &small, &small, &size, &small, &small); }},
        {"SQLColAttribute",
         [](SQLHANDLE h) { return SQLColAttribute(h, 1, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length); }},
        {"SQLFetch", [](SQLHANDLE h) { return SQLFetch(h); }},
        {"SQLGetData", [](SQLHANDLE h) { return SQLGetData(h, 1, SQL_C_CHAR, buffer, sizeof buffer, &length); }},
        {"SQLFreeStmt", [](SQLHANDLE h) { return SQLFreeStmt(h, SQL_CLOSE); }},
        {"SQLCloseCursor", [](SQLHANDLE h) { return SQLCloseCursor(h); }},
        {"SQLCancel", [](SQLHANDLE h) { return SQLCancel(h); }},
        {"SQLNumParams", [](SQLHANDLE h) { return SQLNumParams(h, &small); }},
        {"SQLMoreResults", [](SQLHANDLE h) { return SQLMoreResults(h); }},
        {"SQLGetTypeInfo", [](SQLHANDLE h) { return SQLGetTypeInfo(h, SQL_ALL_TYPES); }},
        {"SQLGetCursorName", [](SQLHANDLE h) { return SQLGetCursorName(h, buffer, sizeof buffer, &small); }},
        {"SQLSetCursorName", [](SQLHANDLE h) { return SQLSetCursorName(h, (SQLCHAR *)"c1", SQL_NTS); }},
        {"SQLGetStmtAttr",
         [](SQLHANDLE h) { return SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &size, SQL_IS_UINTEGER, nullptr); }},
        {"SQLGetDiagRec(STMT)",
         [](SQLHANDLE h) { return SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, buffer, &integer, buffer, 6, &small); }},
        {"SQLGetDiagField(STMT)",
         [](SQLHANDLE h) { return SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_NUMBER, &integer, 0, nullptr); }},
    };
}

// The connection calls of this family, on one handle where the connection goes.
std::vector<entry_case> connection_cases()
{
    // Static for the same reason as in entry_cases: the lambdas outlive the call that builds them.
    static SQLCHAR text[] = "SELECT 1";
    static SQLCHAR buffer[64];
    static SQLINTEGER integer;
    return {
        {"SQLNativeSql", [](SQLHANDLE h) { return SQLNativeSql(h, text, SQL_NTS, buffer, sizeof buffer, &integer); }},
        {"SQLEndTran(DBC)", [](SQLHANDLE h) { return SQLEndTran(SQL_HANDLE_DBC, h, SQL_COMMIT); }},
        {"SQLGetDiagRec(DBC)",
         [](SQLHANDLE h) { return SQLGetDiagRec(SQL_HANDLE_DBC, h, 1, buffer, &integer, buffer, 6, nullptr); }},
        {"SQLGetDiagField(DBC)",
         [](SQLHANDLE h) { return SQLGetDiagField(SQL_HANDLE_DBC, h, 0, SQL_DIAG_NUMBER, &integer, 0, nullptr); }},
    };
}

// Each entry point gets three bad handles: a freed one, a live one of the other kind, and null.
// The live one is the sharpest test, since it is a real object on which a careless entry point
// could leave a record.
TEST_F(EntryCalls, InvalidHandlesAreRefusedWithoutRecordOrRemoteCall)
{
    // A freed statement, and handles of the wrong kind.
    SQLHSTMT freed = SQL_NULL_HSTMT;
    // Allocated and freed at once, so the value was a valid statement handle of this very
    // connection before it went stale.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &freed), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, freed), SQL_SUCCESS);
    // The record counts are read straight from the client's structures, because a diagnostic call
    // is itself under test here and could go to the server.
    const auto *d = static_cast<const client_dbc *>(dbc);
    const auto *s = static_cast<const client_stmt *>(stmt);
    for (const entry_case &c : entry_cases()) {
        // For statement calls the connection plays the wrong-kind handle, so its record count must
        // stay 0.
        for (SQLHANDLE bad : {static_cast<SQLHANDLE>(freed), static_cast<SQLHANDLE>(dbc), static_cast<SQLHANDLE>(nullptr)}) {
            // Marked anew before each call, so that a remote call is charged to the entry point
            // that made it.
            const std::size_t mark = rpc_trace_mark();
            EXPECT_EQ(c.call(bad), SQL_INVALID_HANDLE) << c.name << " on " << bad;
            EXPECT_EQ(rpc_calls_since("", mark), 0) << c.name << " made a remote call";
            EXPECT_EQ(d->diag.record_count, 0) << c.name;
        }
    }
    for (const entry_case &c : connection_cases()) {
        // The mirror image: where a connection is wanted the live statement is the wrong kind, and
        // the count is checked on it.
        for (SQLHANDLE bad : {static_cast<SQLHANDLE>(stmt), static_cast<SQLHANDLE>(freed), static_cast<SQLHANDLE>(nullptr)}) {
            const std::size_t mark = rpc_trace_mark();
            EXPECT_EQ(c.call(bad), SQL_INVALID_HANDLE) << c.name << " on " << bad;
            EXPECT_EQ(rpc_calls_since("", mark), 0) << c.name << " made a remote call";
            EXPECT_EQ(s->diag.record_count, 0) << c.name;
        }
    }
}

// Breaks the client's internal links in two ways and expects the entry points to stop before any
// remote call. The state is HY000 both times; the native number tells which link was missing.
TEST_F(EntryCalls, FrameRefusalsNameTheEntryPoint)
{
    auto *s = static_cast<client_stmt *>(stmt);
    auto *d = static_cast<client_dbc *>(dbc);
    // The names in parentheses follow no single rule: SQLFetch reports "(Fetch)" but
    // SQLGetStmtAttr keeps its prefix. They are therefore listed in pairs, and an entry point not
    // listed here is checked for its state and native number only.
    const struct {
        const char *name;
        const char *text;
    } own_names[] = {{"SQLExecDirect", "(ExecDirect)"}, {"SQLPrepare", "(Prepare)"}, {"SQLFetch", "(Fetch)"},
                     {"SQLGetData", "(GetData)"}, {"SQLRowCount", "(RowCount)"}, {"SQLFreeStmt", "(FreeStmt)"},
                     {"SQLGetStmtAttr", "(SQLGetStmtAttr)"}, {"SQLColAttribute", "(ColAttribute)"}};
    // The connection's link taken away for a moment (native 3), then the
    // statement's connection (native 2).
    for (int native : {3, 2}) {
        // Both links are saved in either round, so the restore below need not know which one was
        // changed.
        RpcHandle *link = d->rpc;
        void *owner = s->connection;
        // The two breaks differ in kind: the connection's link becomes null, while the statement's
        // connection is replaced by the environment, a live handle of the wrong type.
        if (native == 3)
            d->rpc = nullptr;
        else
            s->connection = env;
        for (const entry_case &c : entry_cases()) {
            const std::string name = c.name;
            // Diagnostic calls are left out because in ODBC they report on the records of a handle
            // and post none about themselves.
            if (name.find("Diag") != std::string::npos)
                continue;
            const std::size_t mark = rpc_trace_mark();
            EXPECT_EQ(c.call(stmt), SQL_ERROR) << c.name;
            EXPECT_EQ(rpc_calls_since("", mark), 0) << c.name;
            for (const auto &o : own_names) {
                if (name == o.name) {
                    // A missing record or message becomes an empty string, so it shows as a failed
                    // comparison rather than a crash.
                    EXPECT_EQ(std::string(s->diag.records && s->diag.records->message ? s->diag.records->message : ""),
                              std::string("[Quillmar ODBC (Client)]General error: Internal client error ") + o.text)
                        << c.name;
                }
            }
            // Fatal, because the next two checks read through this pointer.
            ASSERT_NE(s->diag.records, nullptr) << c.name;
            EXPECT_STREQ(s->diag.records->sqlstate, "HY000") << c.name;
            EXPECT_EQ(s->diag.records->native, native) << c.name;
        }
        // Put back before the next round, which breaks the other link and needs this one whole,
        // and before TearDown frees the statement.
        d->rpc = link;
        s->connection = owner;
    }
}

// Each row of the tables below spoils an argument of an otherwise plausible call, and the client
// must refuse it by itself with the state listed.
TEST_F(EntryCalls, LocalRefusalsCarryTheirStatesAndMakeNoRemoteCall)
{
    // An open result with a current row puts SQLDescribeCol and SQLGetData in their proper
    // sequence, so a refusal comes from the argument and not from the statement's state.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, label FROM e_calls ORDER BY id", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // Zeroed, so that where it is passed as a text the pointer is good and only the length is at
    // fault.
    SQLCHAR buffer[32] = {};
    SQLLEN length = 0;
    SQLSMALLINT small = 0;
    // The lambdas run in the loop below and capture by reference. As text lengths, -5 and -2 are
    // negative without being SQL_NTS (-3); as a buffer size even SQL_NTS is refused. SQL_ARD_TYPE
    // takes the type from the column's binding, and column 2 has none here. The records omit the
    // component, which client_record inserts.
    const struct {
        const char *what;
        std::function<SQLRETURN()> call;
        const char *record;
    } cases[] = {
        {"prepare without text", [&] { return SQLPrepare(stmt, nullptr, SQL_NTS); }, "HY009 0 Invalid use of null pointer"},
        {"prepare length -5", [&] { return SQLPrepare(stmt, buffer, -5); }, "HY090 0 Invalid string or buffer length"},
        {"exec direct without text", [&] { return SQLExecDirect(stmt, nullptr, SQL_NTS); },
         "HY009 0 Invalid use of null pointer"},
        {"exec direct length -2", [&] { return SQLExecDirect(stmt, buffer, -2); },
         "HY090 0 Invalid string or buffer length"},
        {"describe buffer -1",
         [&] { return SQLDescribeCol(stmt, 1, buffer, -1, &small, nullptr, nullptr, nullptr, nullptr); },
         "HY090 0 Invalid string or buffer length"},
        {"column attribute 0", [&] { return SQLColAttribute(stmt, 1, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &length); },
         "HY091 0 Invalid descriptor field identifier"},
        {"column name buffer -5",
         [&] { return SQLColAttribute(stmt, 1, SQL_DESC_NAME, buffer, -5, &small, nullptr); },
         "HY090 0 Invalid string or buffer length"},
        {"column name buffer SQL_NTS",
         [&] { return SQLColAttribute(stmt, 1, SQL_DESC_NAME, buffer, SQL_NTS, &small, nullptr); },
         "HY090 0 Invalid string or buffer length"},
        {"get data buffer -1", [&] { return SQLGetData(stmt, 2, SQL_C_CHAR, buffer, -1, &length); },
         "HY090 0 Invalid string or buffer length"},
        {"get data without target", [&] { return SQLGetData(stmt, 2, SQL_C_CHAR, nullptr, 0, &length); },
         "HY009 0 Invalid use of null pointer"},
        {"get data column 0 as long", [&] { return SQLGetData(stmt, 0, SQL_C_LONG, buffer, 4, &length); },
         "HY003 0 Invalid application buffer type"},
        {"get data unknown type", [&] { return SQLGetData(stmt, 1, 12345, buffer, sizeof buffer, &length); },
         "HY003 0 Invalid application buffer type"},
        {"get data ARD type unbound", [&] { return SQLGetData(stmt, 2, SQL_ARD_TYPE, buffer, sizeof buffer, &length); },
         "07009 0 Invalid descriptor index"},
        {"free option 4", [&] { return SQLFreeStmt(stmt, 4); }, "HY092 0 Option type out of range"},
        {"cursor name buffer -1", [&] { return SQLGetCursorName(stmt, buffer, -1, &small); },
         "HY090 0 Invalid string or buffer length"},
        {"set cursor name null", [&] { return SQLSetCursorName(stmt, nullptr, SQL_NTS); },
         "HY009 0 Invalid use of null pointer"},
        {"set cursor name -2", [&] { return SQLSetCursorName(stmt, buffer, -2); },
         "HY090 0 Invalid string or buffer length"},
    };
    for (const auto &c : cases) {
        const std::size_t mark = rpc_trace_mark();
        EXPECT_EQ(c.call(), SQL_ERROR) << c.what;
        // Counted before the record is read on the next line, since reading diagnostics can make a
        // remote call of its own.
        EXPECT_EQ(rpc_calls_since("", mark), 0) << c.what;
        EXPECT_EQ(record_1(SQL_HANDLE_STMT, stmt), client_record(c.record)) << c.what;
    }

    SQLINTEGER out = 0;
    // The same scheme for calls on the connection, whose records are read from dbc. The operation
    // code 2 lies just past SQL_COMMIT (0) and SQL_ROLLBACK (1).
    const struct {
        const char *what;
        std::function<SQLRETURN()> call;
        const char *record;
    } connection[] = {
        {"native sql without text", [&] { return SQLNativeSql(dbc, nullptr, SQL_NTS, buffer, 32, &out); },
         "HY009 0 Invalid use of null pointer"},
        {"native sql length -5", [&] { return SQLNativeSql(dbc, buffer, -5, buffer, 32, &out); },
         "HY090 0 Invalid string or buffer length"},
        {"native sql buffer -1", [&] { return SQLNativeSql(dbc, (SQLCHAR *)"SELECT 1", SQL_NTS, buffer, -1, &out); },
         "HY090 0 Invalid string or buffer length"},
        {"end transaction 2", [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, 2); },
         "HY012 0 Invalid transaction operation code"},
    };
    for (const auto &c : connection) {
        const std::size_t mark = rpc_trace_mark();
        EXPECT_EQ(c.call(), SQL_ERROR) << c.what;
        EXPECT_EQ(rpc_calls_since("", mark), 0) << c.what;
        EXPECT_EQ(record_1(SQL_HANDLE_DBC, dbc), client_record(c.record)) << c.what;
    }

    // A connection that never connected answers in its own words.
    SQLHDBC unconnected = SQL_NULL_HDBC;
    // A second connection on the same environment, so that dbc stays connected. The two calls
    // differ in their answer: SQLNativeSql gives a sequence error, SQLEndTran a missing
    // connection.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &unconnected), SQL_SUCCESS);
    EXPECT_EQ(SQLNativeSql(unconnected, (SQLCHAR *)"SELECT 1", SQL_NTS, buffer, 32, &out), SQL_ERROR);
    EXPECT_EQ(record_1(SQL_HANDLE_DBC, unconnected), "HY010 0 [Quillmar ODBC (Client)]Function sequence error");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, unconnected, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(record_1(SQL_HANDLE_DBC, unconnected), "08003 0 [Quillmar ODBC (Client)]Connection does not exist");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, unconnected), SQL_SUCCESS);
}

// The pattern repeated here: fill an array larger than the output with guard bytes, let the driver
// write at its start, copy the value out, and check that the bytes past its width are untouched.
TEST_F(EntryCalls, OutputsStopAtTheirWidths)
{
    exec("UPDATE e_calls SET label = label");
    unsigned char bytes[32];
    std::memset(bytes, guard, sizeof bytes);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"UPDATE e_calls SET label = label WHERE id > 0", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLRowCount(stmt, reinterpret_cast<SQLLEN *>(bytes)), SQL_SUCCESS);
    SQLLEN rows = 0;
    std::memcpy(&rows, bytes, sizeof rows);
    // Both rows have an id above 0.
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(all_guard(bytes + sizeof(SQLLEN), sizeof bytes - sizeof(SQLLEN)));

    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, label FROM e_calls ORDER BY id", SQL_NTS), SQL_SUCCESS);
    // The name cut at the buffer: three characters and the terminator.
    unsigned char name[16], type[4], column_size[16], digits[4], nullable[4];
    // Each array is larger than the value it receives: 16 bytes for the name and the SQLULEN, 4
    // for the SQLSMALLINTs.
    for (unsigned char *p : {name, column_size})
        std::memset(p, guard, 16);
    for (unsigned char *p : {type, digits, nullable})
        std::memset(p, guard, 4);
    // SQLite's driver cuts the name without a warning and gives the length
    // it copied; the bridge passes that on as it came.
    SQLSMALLINT name_length = 0;
    EXPECT_EQ(SQLDescribeCol(stmt, 2, name, 4, &name_length, reinterpret_cast<SQLSMALLINT *>(type),
                             reinterpret_cast<SQLULEN *>(column_size), reinterpret_cast<SQLSMALLINT *>(digits),
                             reinterpret_cast<SQLSMALLINT *>(nullable)),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "lab");
    // "lab" and its terminator take 4 of the 16 bytes.
    EXPECT_TRUE(all_guard(name + 4, 12));
    EXPECT_EQ(name_length, 3);
    SQLSMALLINT sql_type = 0;
    std::memcpy(&sql_type, type, 2);
    EXPECT_EQ(sql_type, SQL_VARCHAR);
    // An SQLSMALLINT takes 2 bytes; a driver storing a 4-byte integer here would overwrite the
    // other two.
    EXPECT_TRUE(all_guard(type + 2, 2));
    SQLULEN size = 0;
    std::memcpy(&size, column_size, sizeof size);
    // From the declaration VARCHAR(20).
    EXPECT_EQ(size, 20u);
    EXPECT_TRUE(all_guard(column_size + sizeof(SQLULEN), 16 - sizeof(SQLULEN)));
    // For the digits and the nullability only the width is checked, not the value.
    EXPECT_TRUE(all_guard(digits + 2, 2));
    EXPECT_TRUE(all_guard(nullable + 2, 2));

    // A numeric attribute fills the SQLLEN and leaves the text outputs alone;
    // a text attribute the reverse.
    unsigned char number[16], text[16];
    std::memset(number, guard, sizeof number);
    std::memset(text, guard, sizeof text);
    // No length can be negative, so finding -7 afterwards proves that the numeric attribute did
    // not write this output.
    SQLSMALLINT text_length = -7;
    EXPECT_EQ(SQLColAttribute(stmt, 2, SQL_DESC_LENGTH, text, sizeof text, &text_length,
                              reinterpret_cast<SQLLEN *>(number)),
              SQL_SUCCESS);
    SQLLEN described = 0;
    std::memcpy(&described, number, sizeof described);
    EXPECT_EQ(described, 20);
    EXPECT_TRUE(all_guard(number + sizeof(SQLLEN), sizeof number - sizeof(SQLLEN)));
    EXPECT_TRUE(all_guard(text, sizeof text));
    EXPECT_EQ(text_length, -7);
    // Filled again, because the call before wrote the column length here and this one must leave
    // it alone.
    std::memset(number, guard, sizeof number);
    // With 4 bytes for "label" the text is cut to "lab", but unlike SQLDescribeCol above this call
    // warns of the cut and reports the full length, 5.
    EXPECT_EQ(SQLColAttribute(stmt, 2, SQL_DESC_NAME, text, 4, &text_length, reinterpret_cast<SQLLEN *>(number)),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "lab");
    EXPECT_TRUE(all_guard(text + 4, sizeof text - 4));
    EXPECT_EQ(text_length, 5);
    EXPECT_TRUE(all_guard(number, sizeof number));

    // Statement attributes at their widths: an SQLULEN, an SQLUINTEGER, a
    // descriptor handle (the client's own), an address kept on the client.
    std::memset(number, guard, sizeof number);
    // The buffer length passed is 0, so the width written has to come from the attribute itself.
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number, 0, nullptr), SQL_SUCCESS);
    SQLULEN array_size = 0;
    std::memcpy(&array_size, number, sizeof array_size);
    EXPECT_EQ(array_size, 1u);
    EXPECT_TRUE(all_guard(number + 8, 8));
    std::memset(number, guard, sizeof number);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, number, 0, nullptr), SQL_SUCCESS);
    // Only the width is checked: 4 bytes may change and the remaining 12 must not.
    EXPECT_TRUE(all_guard(number + 4, 12));
    SQLHDESC ard = SQL_NULL_HDESC;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    // The application must get the client's own descriptor, so the handle is compared with the one
    // in the client's structure.
    EXPECT_EQ(ard, static_cast<client_stmt *>(stmt)->implicit_ard);
    SQLULEN fetched = 0;
    // The fetch further down writes through this address, so fetched has to stay in scope until
    // then.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    SQLPOINTER kept = nullptr;
    // Taken after the attribute is set, so that only the reading is held to make no remote call.
    const std::size_t mark = rpc_trace_mark();
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &kept, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(kept, &fetched);
    EXPECT_EQ(rpc_calls_since("", mark), 0);

    // SQLGetData's indicator is an SQLLEN.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // The row array size was read as 1 above, so one fetch reports one row.
    EXPECT_EQ(fetched, 1u);
    unsigned char indicator[16];
    std::memset(indicator, guard, sizeof indicator);
    char value[16] = {};
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, value, sizeof value, reinterpret_cast<SQLLEN *>(indicator)),
              SQL_SUCCESS);
    EXPECT_STREQ(value, "alphabet");
    SQLLEN got = 0;
    std::memcpy(&got, indicator, sizeof got);
    // The length of "alphabet" without its terminator.
    EXPECT_EQ(got, 8);
    EXPECT_TRUE(all_guard(indicator + sizeof(SQLLEN), sizeof indicator - sizeof(SQLLEN)));
}

// Covers the two places a record can be: still on the server, or already copied to the client.
// Either way the application must see it exactly once.
TEST_F(EntryCalls, ServerRecordsFollowTheClientsAndCountOnce)
{
    // A failure the server's driver reports: its record is read remotely.
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT x FROM no_such_table", SQL_NTS), SQL_ERROR);
    // Starts at -1 so that a call which succeeds without writing the count is noticed.
    SQLINTEGER number = -1;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, 1);
    EXPECT_NE(record_1(SQL_HANDLE_STMT, stmt).find("no such table"), std::string::npos)
        << record_1(SQL_HANDLE_STMT, stmt);
    SQLCHAR state[6] = {}, message[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Asks for a second record to show that the single one is not offered again under another
    // number.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, message, sizeof message, &length), SQL_NO_DATA);
    SQLSMALLINT code = 0;
    // The return code is that of the failed execution; the diagnostic calls made since, one of
    // them ending in SQL_NO_DATA, must not have replaced it.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(code, SQL_ERROR);

    // A warning of the fetch is copied at once and counted once, although
    // the server still holds it.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT label FROM e_calls WHERE id = 1", SQL_NTS), SQL_SUCCESS);
    // Room for two characters and the terminator, so "alphabet" arrives as "al" and the fetch
    // warns with 01004.
    char cut[3] = {};
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, cut, sizeof cut, &indicator), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(cut, "al");
    // Looked up in the client's structure before any diagnostic call, which shows that the fetch
    // itself brought the record over.
    EXPECT_EQ(static_cast<client_stmt *>(stmt)->diag.record_count, 1);
    // Marked after the fetch, which is remote, so that the count covers only the diagnostic calls
    // that follow.
    const std::size_t mark = rpc_trace_mark();
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    // A client that added the server's copy to its own would answer 2.
    EXPECT_EQ(number, 1);
    EXPECT_EQ(record_1(SQL_HANDLE_STMT, stmt).substr(0, 5), "01004");
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, message, sizeof message, &length), SQL_NO_DATA);
    // The field call must agree with SQLGetDiagRec that there is no second record.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_SQLSTATE, state, sizeof state, &length), SQL_NO_DATA);
    EXPECT_EQ(rpc_calls_since("", mark), 0) << "the copied records were asked of the server again";
    // The next call starts afresh: the server's records count again.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT x FROM no_such_table", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    // Still 1: the truncation warning copied earlier is gone, and only the new failure counts.
    EXPECT_EQ(number, 1);
}

}  // namespace

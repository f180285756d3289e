// The ODBC 2 entry points and SQLError called directly, as a program that
// uses the driver without a driver manager calls them, on connections opened
// through the bridge (the program started standalone in the sandbox, the
// cluster's SQLite and PostgreSQL data sources behind it).
//
// The serving process switches the client's RPC trace on with values
// (QMRPC=y), so each case reads what the client's workers sent: the call,
// the attribute or option number and the value. Every ODBC 2 option is
// checked against the attribute it reached; the local refusals show that
// nothing was sent.
#include <sql.h>
#include <sqlext.h>


#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_process_util.h"

#include "attrs.h"
#include "client_diag.h"
#include "client_handles.h"
#include "direct_connection.h"
#include "kiv_paths.h"
#include "rpc_trace_count.h"
#include "stmt.h"

namespace {

constexpr unsigned char guard = 0xA5;

// One remote call of the RPC trace: its name and the values pushed for it
// after its ordinal (a block as "len=N" then its bytes as the trace shows
// them, a terminator as '.').
struct sent {
    std::string call;
    std::vector<std::string> values;
    bool operator==(const sent &) const = default;
};

std::ostream &operator<<(std::ostream &o, const sent &s)
{
    o << s.call << "(";
    for (std::size_t i = 0; i < s.values.size(); ++i)
        o << (i ? "," : "") << s.values[i];
    return o << ")";
}

// The remote calls traced since mark.
std::vector<sent> sent_since(std::size_t mark)
{
    const std::string log = qmtest::read_file(kiv_paths::rpc_trace);
    std::istringstream in(mark < log.size() ? log.substr(mark) : std::string());
    std::vector<sent> calls;
    std::string line;
    bool ordinal = false;
    while (std::getline(in, line)) {
        if (line.rfind("Calling function: ", 0) == 0) {
            calls.push_back({line.substr(18), {}});
            ordinal = true;
        } else if (!calls.empty() && line.rfind("pushing ", 0) == 0) {
            if (ordinal) {
                ordinal = false;
                continue;
            }
            const std::size_t len = line.find("len=");
            const std::size_t colon = line.rfind(':');
            calls.back().values.push_back(len != std::string::npos ? line.substr(len, line.find(',', len) - len)
                                                                   : line.substr(colon + 2));
        } else if (!calls.empty() && line.rfind("mem: ", 0) == 0 && !calls.back().values.empty() &&
                   calls.back().values.back().rfind("len=", 0) == 0) {
            calls.back().values.push_back(line.substr(5));
        }
    }
    return calls;
}

// The calls traced since mark that are not diagnostics reads.
std::vector<sent> work_since(std::size_t mark)
{
    std::vector<sent> work;
    for (const sent &s : sent_since(mark))
        if (s.call.rfind("sql_get_diag_", 0) != 0)
            work.push_back(s);
    return work;
}

// Every record of a handle as "STATE native message".
std::vector<std::string> records(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<std::string> got;
    for (SQLSMALLINT n = 1; n < 10; ++n) {
        SQLCHAR state[6] = {}, message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (SQLGetDiagRec(type, h, n, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
            break;
        got.push_back(std::string(reinterpret_cast<char *>(state)) + " " + std::to_string(native) + " " +
                      reinterpret_cast<char *>(message));
    }
    return got;
}

std::string first_record(SQLSMALLINT type, SQLHANDLE h)
{
    const std::vector<std::string> r = records(type, h);
    return r.empty() ? "(none)" : r.front();
}

// One SQLError answer.
struct error_answer {
    SQLRETURN rc;
    std::string state;
    SQLINTEGER native;
    std::string message;
};

error_answer error_of(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLSMALLINT buffer = 1024)
{
    SQLCHAR state[6], message[1024];
    std::memset(state, 'z', sizeof state);
    std::memset(message, 'z', sizeof message);
    message[sizeof message - 1] = '\0';
    SQLINTEGER native = -7;
    SQLSMALLINT length = 0;
    error_answer a;
    a.rc = SQLError(env, dbc, stmt, state, &native, message, buffer, &length);
    a.state.assign(reinterpret_cast<char *>(state), 5);
    a.native = native;
    a.message = reinterpret_cast<char *>(message);
    return a;
}

bool all_guard(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != guard)
            return false;
    return true;
}

class Odbc2 : public qmtest::DirectEntry {
protected:
    static void SetUpTestSuite() { start_listener("y"); }

    void TearDown() override
    {
        for (SQLHSTMT s : statements)
            SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    SQLHSTMT statement()
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocStmt(dbc, &s), SQL_SUCCESS);
        statements.push_back(s);
        return s;
    }
    void exec(SQLHSTMT s, const std::string &sql)
    {
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << first_record(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_CLOSE);
    }

    std::vector<SQLHSTMT> statements;
};

// ---- SQLError ------------------------------------------------------------------

TEST_F(Odbc2, ErrorWalksTheClientsRecordsThenTheServersThenEndsWithNoDataFound)
{
    allocate();
    connect("DSN=qm_bridge_pg");
    SQLHSTMT stmt = statement();
    // PostgreSQL's driver gives a message this long as two records when it
    // is read into a buffer shorter than the message; a record of the
    // client's own goes before them, posted as the client posts.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"DO $$ BEGIN RAISE EXCEPTION '%', repeat('x', 700); END $$", SQL_NTS),
              SQL_ERROR);
    auto *s = static_cast<client_stmt *>(stmt);
    kivc_post(&s->diag, nullptr, DIAG_ISO_9075, "HY000", 77, "General error: of the client");
    SQLINTEGER number = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(number, 3);

    constexpr SQLSMALLINT room = 600;
    const auto walk = [&](SQLHENV e, SQLHDBC d, SQLHSTMT st) {
        const error_answer first = error_of(e, d, st, room);
        EXPECT_EQ(first.rc, SQL_SUCCESS);
        EXPECT_EQ(first.state, "S1000");
        EXPECT_EQ(first.native, 77);
        EXPECT_EQ(first.message, "[Quillmar ODBC (Client)]General error: of the client");
        const error_answer second = error_of(e, d, st, room), third = error_of(e, d, st, room);
        EXPECT_EQ(second.rc, SQL_SUCCESS);
        EXPECT_EQ(second.state, "P0001");  // a state with no ODBC 2 form passes unchanged
        EXPECT_EQ(second.message.substr(0, 12), "ERROR: xxxxx");
        EXPECT_EQ(second.message.size(), room - 1u);
        EXPECT_EQ(third.rc, SQL_SUCCESS);
        EXPECT_EQ(third.state, "P0001");
        EXPECT_NE(third.message.find("xxx;"), std::string::npos);
        const error_answer end = error_of(e, d, st, room);
        EXPECT_EQ(end.rc, SQL_NO_DATA_FOUND);
        EXPECT_EQ(end.state, "00000");
        EXPECT_EQ(end.message, "");
    };
    // The innermost handle given is the one read.
    walk(SQL_NULL_HENV, SQL_NULL_HDBC, stmt);
    // The call after SQL_NO_DATA_FOUND starts again.
    walk(env, dbc, stmt);
    // So does one in the middle of a walk after any other call on the
    // handle, which clears its records.
    EXPECT_EQ(error_of(env, dbc, stmt, room).rc, SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(error_of(env, dbc, stmt).rc, SQL_NO_DATA_FOUND);
    // A diagnostics call does not clear: the walk goes on from where it is.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT x FROM o2_no_such_table", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(error_of(env, dbc, stmt).state, "42P01");
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt).size(), 1u);
    EXPECT_EQ(error_of(env, dbc, stmt).rc, SQL_NO_DATA_FOUND);

    // No handle at all, and a handle that is not one.
    EXPECT_EQ(error_of(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT).rc, SQL_ERROR);
    EXPECT_EQ(error_of(SQL_NULL_HENV, SQL_NULL_HDBC, reinterpret_cast<SQLHSTMT>(dbc)).rc, SQL_INVALID_HANDLE);
}

TEST_F(Odbc2, ErrorGivesEachRecordItsOdbc2State)
{
    allocate();
    connect("DSN=qm_bridge_sqlite");
    SQLHSTMT stmt = statement();
    SQLSMALLINT small = 0;
    SQLULEN size = 0;
    const struct {
        const char *call;
        SQLRETURN (*run)(SQLHSTMT, SQLSMALLINT *, SQLULEN *);
        const char *odbc3;  // as SQLGetDiagRec reads it
        const char *odbc2;  // as SQLError gives it
    } cases[] = {
        {"a failure of the server's driver",
         [](SQLHSTMT s, SQLSMALLINT *, SQLULEN *) {
             return SQLExecDirect(s, (SQLCHAR *)"SELECT x FROM o2_no_such_table", SQL_NTS);
         },
         "HY000", "S1000"},
        {"SQLDescribeParam of parameter 0",
         [](SQLHSTMT s, SQLSMALLINT *t, SQLULEN *z) { return SQLDescribeParam(s, 0, t, z, t, t); }, "07009",
         "S1002"},
        {"SQLFreeStmt with option 99", [](SQLHSTMT s, SQLSMALLINT *, SQLULEN *) { return SQLFreeStmt(s, 99); },
         "HY092", "S1009"},
        {"SQLSetStmtAttr of an implicit descriptor",
         [](SQLHSTMT s, SQLSMALLINT *, SQLULEN *) { return SQLSetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, nullptr, 0); },
         "HY017", "HY017"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(stmt, &small, &size), SQL_ERROR);
        EXPECT_EQ(first_record(SQL_HANDLE_STMT, stmt).substr(0, 5), c.odbc3);
        const error_answer a = error_of(env, dbc, stmt);
        EXPECT_EQ(a.rc, SQL_SUCCESS);
        EXPECT_EQ(a.state, c.odbc2);
        EXPECT_EQ(error_of(env, dbc, stmt).rc, SQL_NO_DATA_FOUND);
    }
    // The connection's and the environment's records when no statement is
    // given.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTO_IPD, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    EXPECT_EQ(error_of(env, dbc, SQL_NULL_HSTMT).state, "S1009");
    SQLCHAR name[8];
    EXPECT_EQ(SQLDataSources(env, 77, name, sizeof name, &small, name, sizeof name, &small), SQL_ERROR);
    EXPECT_EQ(error_of(env, SQL_NULL_HDBC, SQL_NULL_HSTMT).state, "S1103");
    // A buffer of 0 bytes leaves the message alone at the end.
    EXPECT_EQ(error_of(env, SQL_NULL_HDBC, SQL_NULL_HSTMT, 0).message, std::string(1023, 'z'));
}

// ---- connection options -----------------------------------------------------------

TEST_F(Odbc2, TraceOptionsStayOnTheClient)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    const std::string file = "/tmp/qm-odbc2-trace.log";
    std::size_t mark = qmtest::rpc_trace_mark();
    ASSERT_EQ(SQLSetConnectOption(dbc, SQL_OPT_TRACEFILE, reinterpret_cast<SQLULEN>(file.c_str())), SQL_SUCCESS);
    EXPECT_EQ(work_since(mark), std::vector<sent>{});
    SQLCHAR named[300];
    std::memset(named, guard, sizeof named);
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_OPT_TRACEFILE, named), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(named), file.c_str());

    // The trace is this process's log, switched like SQL_ATTR_TRACE.
    mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_OPT_TRACE, SQL_OPT_TRACE_ON), SQL_SUCCESS) << first_record(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc), std::vector<std::string>{});
    EXPECT_EQ(gbl_AttrTrace, 1u);
    SQLUINTEGER on[2] = {7, 7};
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_OPT_TRACE, on), SQL_SUCCESS);
    EXPECT_EQ(on[0], 1u);
    EXPECT_EQ(on[1], 7u);
    SQLHSTMT stmt = statement();
    exec(stmt, "SELECT 1");
    // SQLError logs each record it returns.
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT x FROM o2_no_such_table", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(error_of(env, dbc, stmt).rc, SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_OPT_TRACE, SQL_OPT_TRACE_OFF), SQL_SUCCESS);
    EXPECT_NE(qmtest::read_file(file).find("\tS1000 1\"[SQLite]no such table"), std::string::npos);
    EXPECT_EQ(gbl_AttrTrace, 0u);
    EXPECT_NE(qmtest::read_file(file).find("SQLExecDirect"), std::string::npos) << "the client's log is " << file;
    for (const sent &s : work_since(mark))
        EXPECT_TRUE(s.call != "sql_set_connect_option_integer" && s.call != "sql_set_connect_attr_long") << s;
    // No client path ever reached the server.
    EXPECT_EQ(qmtest::read_file(kiv_paths::rpc_trace).find(file), std::string::npos);
}

TEST_F(Odbc2, TranslateDllGetsTheServersRefusalAlone)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    // The catalog first: SQLite's driver answers it with a warning, which
    // stays on its connection after the server refuses the library.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("main")),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(first_record(SQL_HANDLE_DBC, dbc).substr(0, 5), "01S02");
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>("/tmp/qm-translate.so")),
              SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc),
              std::vector<std::string>{"HY024 0 [Quillmar ODBC (Server)]Invalid attribute value"});
    const error_answer a = error_of(env, dbc, SQL_NULL_HSTMT);
    EXPECT_EQ(a.state, "S1009");
    EXPECT_EQ(error_of(env, dbc, SQL_NULL_HSTMT).rc, SQL_NO_DATA_FOUND);
    const std::vector<sent> calls = work_since(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, "sql_set_connect_attr_strbin");
    EXPECT_EQ(calls[0].values[1], std::to_string(SQL_ATTR_TRANSLATE_LIB));
}

TEST_F(Odbc2, QuietModeTravelsAsANullValue)
{
    allocate(true);  // as an ODBC 2 application
    int window = 0;
    const auto address = reinterpret_cast<SQLULEN>(&window);
    // Before connecting it is kept and replayed, as the attribute is.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_QUIET_MODE, address), SQL_SUCCESS);
    std::size_t mark = qmtest::rpc_trace_mark();
    connect("DSN=qm_bridge_sqlite");
    bool replayed = false;
    for (const sent &s : sent_since(mark))
        if (s.call == "sql_set_connect_attr_ptr" && s.values.size() >= 3 && s.values[1] == "111") {
            replayed = true;
            EXPECT_EQ(s.values[2], "(nil)") << s;
        }
    EXPECT_TRUE(replayed);
    mark = qmtest::rpc_trace_mark();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectOption(dbc, SQL_QUIET_MODE, address)))
        << first_record(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(work_since(mark), (std::vector<sent>{{"sql_set_connect_option_integer", {"0x2", "111", "0"}}}));
    const std::string log = qmtest::read_file(kiv_paths::rpc_trace);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%lu", static_cast<unsigned long>(address));
    EXPECT_EQ(log.find(shown), std::string::npos) << "the application's address was sent";
}

// The ODBC 2 connection options and what each reaches: the worker's
// remote call, the number it sends, the width it writes when read.
struct connect_option_case {
    SQLUSMALLINT option;
    SQLULEN value;         // set while connected
    const char *set_call;  // null: stays on the client
    const char *get_call;  // null: answered on the client
    std::size_t width;     // bytes SQLGetConnectOption writes; 0: a text, its terminator the end
};

TEST_F(Odbc2, ConnectionOptionsReachTheirAttributes)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    static const char catalog[] = "main";
    static const char library[] = "/tmp/qm-translate.so";
    static const char trace_file[] = "/tmp/qm-odbc2-options.log";
    const connect_option_case cases[] = {
        {SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(catalog), "sql_set_connect_attr_strbin",
         "sql_get_connect_attr_string", 0},
        {SQL_OPT_TRACEFILE, reinterpret_cast<SQLULEN>(trace_file), nullptr, nullptr, 0},
        {SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(library), "sql_set_connect_attr_strbin",
         "sql_get_connect_attr_string", 0},
        {SQL_ACCESS_MODE, SQL_MODE_READ_WRITE, "sql_set_connect_option_integer", "sql_get_connect_attr_integer", 4},
        {SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, "sql_set_connect_option_integer", "sql_get_connect_attr_integer", 4},
        {SQL_LOGIN_TIMEOUT, 0, "sql_set_connect_option_integer", "sql_get_connect_attr_integer", 4},
        {SQL_ODBC_CURSORS, SQL_CUR_USE_DRIVER, "sql_set_connect_option_integer", "sql_get_connect_attr_integer", 8},
        {SQL_OPT_TRACE, SQL_OPT_TRACE_OFF, nullptr, nullptr, 4},
        {SQL_PACKET_SIZE, 4096, "sql_set_connect_option_integer", "sql_get_connect_attr_integer", 4},
        {SQL_QUIET_MODE, 0, "sql_set_connect_option_integer", nullptr, sizeof(SQLPOINTER)},
        {SQL_TRANSLATE_OPTION, 0, "sql_set_connect_option_integer", "sql_get_connect_attr_integer", 4},
        {SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, "sql_set_connect_option_integer", "sql_get_connect_attr_integer",
         4},
    };
    for (const connect_option_case &c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.option));
        std::size_t mark = qmtest::rpc_trace_mark();
        SQLSetConnectOption(dbc, c.option, c.value);
        const std::vector<sent> set = work_since(mark);
        if (c.set_call) {
            ASSERT_EQ(set.size(), 1u) << (set.empty() ? sent{} : set[0]);
            EXPECT_EQ(set[0].call, c.set_call);
            EXPECT_EQ(set[0].values[1], std::to_string(c.option)) << set[0];
        } else {
            EXPECT_EQ(set, std::vector<sent>{});
        }
        unsigned char out[300];
        std::memset(out, guard, sizeof out);
        mark = qmtest::rpc_trace_mark();
        const SQLRETURN rc = SQLGetConnectOption(dbc, c.option, out);
        const std::vector<sent> get = work_since(mark);
        if (c.get_call) {
            ASSERT_EQ(get.size(), 1u);
            EXPECT_EQ(get[0].call, c.get_call);
            EXPECT_EQ(get[0].values[1], std::to_string(c.option)) << get[0];
            // A text is read with ODBC 2's room for an option string.
            if (std::string(c.get_call) == "sql_get_connect_attr_string") {
                EXPECT_EQ(get[0].values[2], std::to_string(SQL_MAX_OPTION_STRING_LENGTH)) << get[0];
            }
        } else {
            EXPECT_EQ(get, std::vector<sent>{});
        }
        if (SQL_SUCCEEDED(rc)) {
            const std::size_t width =
                c.width ? c.width : std::strlen(reinterpret_cast<char *>(out)) + 1;
            EXPECT_LE(width, static_cast<std::size_t>(SQL_MAX_OPTION_STRING_LENGTH));
            EXPECT_TRUE(all_guard(out + width, sizeof out - width)) << "wrote past " << width;
        }
    }
}

TEST_F(Odbc2, AutocommitOffBeforeConnectingIsReplayedAndAfterwardsIsAnOption)
{
    allocate(true);  // as an ODBC 2 application
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    EXPECT_EQ(static_cast<client_dbc *>(dbc)->rpc, nullptr);  // nothing to send it over
    SQLUINTEGER value = 7;
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_AUTOCOMMIT, &value), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_AUTOCOMMIT_OFF);
    std::size_t mark = qmtest::rpc_trace_mark();
    connect("DSN=qm_bridge_sqlite");
    int replayed = 0;
    for (const sent &s : sent_since(mark))
        if (s.call == "sql_set_connect_attr_long" && s.values.size() >= 3 && s.values[1] == "102") {
            ++replayed;
            EXPECT_EQ(s.values[2], "0") << s;
        }
    EXPECT_EQ(replayed, 1);
    value = 7;
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_AUTOCOMMIT, &value), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_AUTOCOMMIT_OFF) << "the server's connection";
    mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
    EXPECT_EQ(work_since(mark), (std::vector<sent>{{"sql_set_connect_option_integer", {"0x2", "102", "1"}}}));
    EXPECT_EQ(static_cast<client_dbc *>(dbc)->autocommit, SQL_AUTOCOMMIT_ON);
}

TEST_F(Odbc2, AStatementOptionOnTheConnectionReachesEveryStatementUnlessRefused)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    SQLHSTMT one = statement(), two = statement();
    const auto copy = [](SQLHSTMT s, SQLINTEGER attribute) {
        return static_cast<client_stmt *>(s)->attr_cache[kiv_attr_cache_word(attribute)];
    };
    std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectOption(dbc, SQL_MAX_ROWS, 100)));
    EXPECT_EQ(work_since(mark), (std::vector<sent>{{"sql_set_connect_option_integer", {"0x2", "1", "100"}}}));
    EXPECT_EQ(copy(one, SQL_ATTR_MAX_ROWS), 100u);
    EXPECT_EQ(copy(two, SQL_ATTR_MAX_ROWS), 100u);

    // Neither driver refuses any number of rows; the server's driver manager
    // refuses a NOSCAN of 2 (its ODBC 2 state: the environment is ODBC 2's),
    // and the statements keep theirs.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectOption(dbc, SQL_NOSCAN, SQL_NOSCAN_ON)));
    EXPECT_EQ(copy(one, SQL_ATTR_NOSCAN), SQL_NOSCAN_ON);
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_NOSCAN, 2), SQL_ERROR);
    EXPECT_EQ(first_record(SQL_HANDLE_DBC, dbc).substr(0, 5), "S1009");
    EXPECT_EQ(copy(one, SQL_ATTR_NOSCAN), SQL_NOSCAN_ON);
    EXPECT_EQ(copy(two, SQL_ATTR_NOSCAN), SQL_NOSCAN_ON);
    EXPECT_EQ(copy(two, SQL_ATTR_MAX_ROWS), 100u);
}

TEST_F(Odbc2, CurrentQualifierTravelsAsText)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectOption(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("main"))));
    // The text and its terminator, the length SQL_NTS.
    EXPECT_EQ(work_since(mark), (std::vector<sent>{{"sql_set_connect_attr_strbin",
                                                    {"0x2", "109", "len=5", "main.", "5", "-3"}}}));
    EXPECT_STREQ(static_cast<client_dbc *>(dbc)->current_catalog, "main");
}

// ---- statement options --------------------------------------------------------------

TEST_F(Odbc2, StatementOptionsReachTheirAttributesAndAreReadAtTheirWidth)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    SQLHSTMT stmt = statement();
    const struct {
        SQLUSMALLINT option;
        SQLINTEGER attribute;
        SQLULEN value;
    } cases[] = {
        {SQL_ASYNC_ENABLE, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF},
        {SQL_BIND_TYPE, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN},
        {SQL_CONCURRENCY, SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
        {SQL_CURSOR_TYPE, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC},
        {SQL_KEYSET_SIZE, SQL_ATTR_KEYSET_SIZE, 0},
        {SQL_MAX_LENGTH, SQL_ATTR_MAX_LENGTH, 0},
        {SQL_MAX_ROWS, SQL_ATTR_MAX_ROWS, 7},
        {SQL_NOSCAN, SQL_ATTR_NOSCAN, SQL_NOSCAN_ON},
        {SQL_QUERY_TIMEOUT, SQL_ATTR_QUERY_TIMEOUT, 30},
        {SQL_RETRIEVE_DATA, SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON},
        {SQL_ROWSET_SIZE, SQL_ROWSET_SIZE, 3},
        {SQL_SIMULATE_CURSOR, SQL_ATTR_SIMULATE_CURSOR, SQL_SC_NON_UNIQUE},
        {SQL_USE_BOOKMARKS, SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("option " + std::to_string(c.option));
        std::size_t mark = qmtest::rpc_trace_mark();
        SQLSetStmtOption(stmt, c.option, c.value);
        const std::vector<sent> set = work_since(mark);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].call, "sql_set_stmt_attr_integer");
        // After the statement's handle: the attribute and the value (the
        // length is the worker's own, an integer's).
        ASSERT_GE(set[0].values.size(), 3u);
        EXPECT_EQ(set[0].values[1], std::to_string(c.attribute));
        EXPECT_EQ(set[0].values[2], std::to_string(c.value));
        unsigned char out[16];
        std::memset(out, guard, sizeof out);
        mark = qmtest::rpc_trace_mark();
        const SQLRETURN rc = SQLGetStmtOption(stmt, c.option, out);
        const std::vector<sent> get = work_since(mark);
        ASSERT_EQ(get.size(), 1u);
        EXPECT_EQ(get[0].call, "sql_get_stmt_attr_integer");
        EXPECT_EQ(get[0].values[1], std::to_string(c.attribute));
        if (SQL_SUCCEEDED(rc)) {
            EXPECT_TRUE(all_guard(out + sizeof(SQLULEN), sizeof out - sizeof(SQLULEN)));
        }
    }
}

TEST_F(Odbc2, RowNumberIsAskedOfTheServer)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_pg");
    SQLHSTMT stmt = statement();
    ASSERT_EQ(SQLSetStmtOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT generate_series(1, 30)", SQL_NTS), SQL_SUCCESS);
    SQLULEN fetched = 0;
    SQLUSMALLINT status[1];
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 25, &fetched, status), SQL_SUCCESS);
    unsigned char out[16];
    std::memset(out, guard, sizeof out);
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_ROW_NUMBER, out), SQL_SUCCESS);
    const std::vector<sent> calls = work_since(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, "sql_get_stmt_attr_integer");
    EXPECT_EQ(calls[0].values[1], std::to_string(SQL_ATTR_ROW_NUMBER));
    SQLULEN row = 0;
    std::memcpy(&row, out, sizeof row);
    EXPECT_EQ(row, 25u);
    EXPECT_TRUE(all_guard(out + sizeof row, sizeof out - sizeof row));
}

TEST_F(Odbc2, ParamOptionsSetsTheSetCountThenTheProcessedPointer)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    SQLHSTMT stmt = statement();
    exec(stmt, "DROP TABLE IF EXISTS o2_params");
    exec(stmt, "CREATE TABLE o2_params (n INTEGER)");
    SQLULEN processed = 99;
    std::size_t mark = qmtest::rpc_trace_mark();
    ASSERT_EQ(SQLParamOptions(stmt, 5, &processed), SQL_SUCCESS);
    const std::vector<sent> calls = work_since(mark);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].values[1], std::to_string(SQL_ATTR_PARAMSET_SIZE));
    EXPECT_EQ(calls[0].values[2], "5");
    EXPECT_EQ(calls[1].values[1], std::to_string(SQL_ATTR_PARAMS_PROCESSED_PTR));
    SQLULEN sets = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &sets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(sets, 5u);
    SQLULEN *pointer = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &pointer, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(pointer, &processed);
    // Five sets executed at once, counted through the pointer.
    SQLINTEGER values[5] = {1, 2, 3, 4, 5};
    SQLLEN lengths[5] = {};
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, values, 0, lengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"INSERT INTO o2_params VALUES (?)", SQL_NTS), SQL_SUCCESS)
        << first_record(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(processed, 5u);

    // A count the wire cannot carry: the first set fails, the second is not
    // tried.
    mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLParamOptions(stmt, SQLULEN{1} << 32, &processed), SQL_ERROR);
    EXPECT_EQ(first_record(SQL_HANDLE_STMT, stmt).substr(0, 5), "HY024");
    EXPECT_EQ(work_since(mark), std::vector<sent>{});
}

TEST_F(Odbc2, TransactNeedsAHandleAndTakesTheConnectionFirst)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    EXPECT_EQ(SQLTransact(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_COMMIT), SQL_ERROR);
    std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLTransact(env, dbc, SQL_ROLLBACK), SQL_SUCCESS) << first_record(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(work_since(mark), (std::vector<sent>{{"sql_end_tran", {"2", "0x2", std::to_string(SQL_ROLLBACK)}}}));
    mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLTransact(env, SQL_NULL_HDBC, SQL_COMMIT), SQL_SUCCESS) << first_record(SQL_HANDLE_ENV, env);
    const std::vector<sent> calls = work_since(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, "sql_end_tran");
}

TEST_F(Odbc2, AllocEnvGivesVersion2AndAllocHandleVersion3)
{
    allocate(true);  // as an ODBC 2 application
    EXPECT_EQ(static_cast<client_env *>(env)->odbc_version, static_cast<std::uint32_t>(SQL_OV_ODBC2));
    // The server's environment is made an ODBC 2 one too.
    const std::size_t mark = qmtest::rpc_trace_mark();
    connect("DSN=qm_bridge_sqlite");
    bool told = false;
    for (const sent &s : sent_since(mark))
        if (s.call == "sql_set_env_attr" && s.values.size() >= 3 && s.values[1] == "200") {
            told = true;
            EXPECT_EQ(s.values[2], "2") << s;
        }
    EXPECT_TRUE(told);
    // SQLExecDirect of an ODBC 2 application works as usual; SQLSetDescRec,
    // an ODBC 3 call, is not the driver's for it.
    SQLHSTMT stmt = statement();
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT 1", SQL_NTS), SQL_SUCCESS);
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    EXPECT_EQ(SQLSetDescRec(ard, 1, SQL_C_LONG, 0, sizeof value, 0, 0, &value, &indicator, &indicator), SQL_ERROR);
    EXPECT_EQ(first_record(SQL_HANDLE_DESC, ard), "IM001 0 [Quillmar ODBC (Client)]Driver does not support this function");
    EXPECT_EQ(error_of(env, dbc, stmt).rc, SQL_NO_DATA_FOUND) << "the descriptor's record is not the statement's";

    SQLHENV three = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &three), SQL_SUCCESS);
    EXPECT_EQ(static_cast<client_env *>(three)->odbc_version, static_cast<std::uint32_t>(SQL_OV_ODBC3));
    {
        // The same call on an ODBC 3 application's descriptor goes to the server.
        SQLHDBC d3 = SQL_NULL_HDBC;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, three, &d3), SQL_SUCCESS);
        SQLRETURN rc = SQL_ERROR;
        for (int i = 0; i < 50 && !SQL_SUCCEEDED(rc); ++i)
            rc = SQLDriverConnect(d3, nullptr, (SQLCHAR *)"DSN=qm_bridge_sqlite", SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        SQLHSTMT s3 = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, d3, &s3), SQL_SUCCESS);
        SQLHDESC ard3 = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttr(s3, SQL_ATTR_APP_ROW_DESC, &ard3, 0, nullptr), SQL_SUCCESS);
        const std::size_t mark = qmtest::rpc_trace_mark();
        SQLSetDescRec(ard3, 1, SQL_C_LONG, 0, sizeof value, 0, 0, &value, &indicator, &indicator);
        bool forwarded = false;
        for (const sent &w : work_since(mark))
            forwarded = forwarded || w.call == "sql_set_desc_rec";
        EXPECT_TRUE(forwarded);
        // (The cluster's drivers refuse it themselves: the record is theirs.)
        EXPECT_EQ(first_record(SQL_HANDLE_DESC, ard3).find("(Client)"), std::string::npos);
        SQLFreeHandle(SQL_HANDLE_STMT, s3);
        SQLDisconnect(d3);
        SQLFreeHandle(SQL_HANDLE_DBC, d3);
    }
    // An ODBC 2 allocator on it makes it an ODBC 2 environment.
    SQLHDBC two = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocConnect(three, &two), SQL_SUCCESS);
    EXPECT_EQ(static_cast<client_env *>(three)->odbc_version, static_cast<std::uint32_t>(SQL_OV_ODBC2));
    EXPECT_EQ(SQLFreeConnect(two), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(three), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(three), SQL_INVALID_HANDLE);
}

// ---- SQLSetScrollOptions -------------------------------------------------------------

TEST_F(Odbc2, ScrollOptionsAreCheckedAgainstTheDriversCursors)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_pg_upd");
    // A statement whose server side holds a record of an earlier call: the
    // local refusals must not show it. The accepted case takes a statement
    // without a cursor.
    SQLHSTMT stmt = statement(), fresh = statement();
    SQLCHAR name[8];
    SQLSMALLINT small = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT 1", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLDescribeCol(stmt, 5, name, sizeof name, &small, &small, &size, &small, &small), SQL_ERROR);

    const struct {
        const char *name;
        SQLUSMALLINT concurrency;
        SQLLEN keyset;
        SQLUSMALLINT rowset;
        const char *record;  // null: accepted
    } cases[] = {
        {"a keyset of 5 below a rowset of 10", SQL_CONCUR_READ_ONLY, 5, 10,
         "S1107 0 [Quillmar ODBC (Client)]Row value out of range"},
        {"concurrency 5", 5, SQL_SCROLL_KEYSET_DRIVEN, 1,
         "S1108 0 [Quillmar ODBC (Client)]Concurrency option out of range"},
        {"locking on a forward-only cursor", SQL_CONCUR_LOCK, SQL_SCROLL_FORWARD_ONLY, 1,
         "S1C00 0 [Quillmar ODBC (Client)]Driver not capable"},
        {"a keyset cursor of 10", SQL_CONCUR_READ_ONLY, 10, 10, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = qmtest::rpc_trace_mark();
        const SQLRETURN rc = SQLSetScrollOptions(c.record ? stmt : fresh, c.concurrency, c.keyset, c.rowset);
        if (c.record) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(records(SQL_HANDLE_STMT, stmt), std::vector<std::string>{c.record});
            SQLCHAR origin[16] = {}, subclass[16] = {};
            EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, &small),
                      SQL_SUCCESS);
            EXPECT_STREQ(reinterpret_cast<char *>(origin), "ISO 9075");
            EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, subclass, sizeof subclass,
                                      &small),
                      SQL_SUCCESS);
            EXPECT_STREQ(reinterpret_cast<char *>(subclass), "ODBC 2.0");
            SQLSMALLINT code = 0;
            EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &code, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(code, SQL_ERROR);
            EXPECT_EQ(error_of(env, dbc, stmt).state, std::string(c.record, 5));
            EXPECT_EQ(error_of(env, dbc, stmt).rc, SQL_NO_DATA_FOUND);
            for (const sent &s : work_since(mark))
                EXPECT_NE(s.call, "sql_set_stmt_attr_integer") << s;
            continue;
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << first_record(SQL_HANDLE_STMT, fresh);
        std::vector<std::string> set;
        for (const sent &s : work_since(mark))
            if (s.call == "sql_set_stmt_attr_integer")
                set.push_back(s.values[1] + "=" + s.values[2]);
        EXPECT_EQ(set, (std::vector<std::string>{"6=1", "7=1", "8=10", "9=10"}));
        SQLULEN value = 0;
        EXPECT_EQ(SQLGetStmtAttr(fresh, SQL_ATTR_CURSOR_TYPE, &value, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
        EXPECT_EQ(SQLGetStmtAttr(fresh, SQL_ATTR_KEYSET_SIZE, &value, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(value, 10u);
        EXPECT_EQ(SQLGetStmtAttr(fresh, SQL_ROWSET_SIZE, &value, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(value, 10u);
    }
}

TEST_F(Odbc2, ScrollOptionsReturnTheFirstRefusedAttribute)
{
    allocate(true);  // as an ODBC 2 application
    connect("DSN=qm_bridge_sqlite");
    SQLHSTMT stmt = statement();
    // A prepared statement's cursor type cannot be set now: the server's
    // driver manager refuses it, and the rest is not tried.
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR *)"SELECT 1", SQL_NTS), SQL_SUCCESS);
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 1), SQL_ERROR);
    EXPECT_EQ(first_record(SQL_HANDLE_STMT, stmt).substr(0, 5), "S1011");
    std::vector<std::string> set;
    for (const sent &s : work_since(mark))
        if (s.call == "sql_set_stmt_attr_integer")
            set.push_back(s.values[1] + "=" + s.values[2]);
    EXPECT_EQ(set, std::vector<std::string>{"6=3"});
}

}  // namespace

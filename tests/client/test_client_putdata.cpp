// Executions, data at execution and cancel, the driver's entry points called
// directly (as a harness without a driver manager calls them: every call
// reaches the driver, whatever state a driver manager would keep), on a
// connection through the bridge to the cluster's PostgreSQL data source.
// The program serving it is the server built with the driver-manager seam
// (tests/server/test_dm_seam.h), started standalone with a plan of injected
// driver results: a refused SQL_ATTR_PARAM_STATUS_PTR, an execution that
// answers SQL_STILL_EXECUTING or SQL_SUCCESS_WITH_INFO, a refused
// processed-count pointer. What a call stored is read back directly, through
// the driver manager loaded apart (this program has the bridge's own SQL
// functions compiled in); the client's RPC trace tells the remote calls.
#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_paths.h"
#include "rpc_trace_count.h"
#include "server_process_util.h"

namespace {

// ---- the data source read directly -------------------------------------------------

// The driver manager loaded apart, for what the bridge stored.
struct direct_reader {
    void *lib = ::dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    template <typename F>
    F fn(const char *name) const
    {
        return reinterpret_cast<F>(lib ? ::dlsym(lib, name) : nullptr);
    }
    SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *) = fn<decltype(AllocHandle)>("SQLAllocHandle");
    SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE) = fn<decltype(FreeHandle)>("SQLFreeHandle");
    SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = fn<decltype(SetEnvAttr)>("SQLSetEnvAttr");
    SQLRETURN (*DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                               SQLUSMALLINT) = fn<decltype(DriverConnect)>("SQLDriverConnect");
    SQLRETURN (*Disconnect)(SQLHDBC) = fn<decltype(Disconnect)>("SQLDisconnect");
    SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER) = fn<decltype(ExecDirect)>("SQLExecDirect");
    SQLRETURN (*Fetch)(SQLHSTMT) = fn<decltype(Fetch)>("SQLFetch");
    SQLRETURN (*GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) =
        fn<decltype(GetData)>("SQLGetData");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    direct_reader()
    {
        if (!lib)
            return;
        AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        AllocHandle(SQL_HANDLE_DBC, env, &dbc);
        connected = SQL_SUCCEEDED(
            DriverConnect(dbc, nullptr, (SQLCHAR *)"DSN=qm_pg", SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    }
    ~direct_reader()
    {
        if (!lib)
            return;
        if (connected)
            Disconnect(dbc);
        FreeHandle(SQL_HANDLE_DBC, dbc);
        FreeHandle(SQL_HANDLE_ENV, env);
    }
    direct_reader(const direct_reader &) = delete;
    direct_reader &operator=(const direct_reader &) = delete;

    bool exec(const std::string &sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        AllocHandle(SQL_HANDLE_STMT, dbc, &s);
        const SQLRETURN rc = ExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
        FreeHandle(SQL_HANDLE_STMT, s);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
    // The first column of the first row as text; "(none)" without a row.
    std::string value(const std::string &sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        AllocHandle(SQL_HANDLE_STMT, dbc, &s);
        char cell[256] = "(none)";
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(ExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(Fetch(s)) &&
            SQL_SUCCEEDED(GetData(s, 1, SQL_C_CHAR, cell, sizeof cell, &length)) && length == SQL_NULL_DATA)
            std::snprintf(cell, sizeof cell, "NULL");
        FreeHandle(SQL_HANDLE_STMT, s);
        return cell;
    }
};

// ---- the bridge, its entry points called directly ------------------------------------------

// Record 1 of the statement as "STATE message"; "(none)" without one.
std::string record_1(SQLHSTMT stmt)
{
    SQLCHAR state[6] = {}, message[600] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
        return "(none)";
    return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(message);
}

struct bridge {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    explicit bridge(SQLINTEGER version = SQL_OV_ODBC3)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLRETURN rc = SQL_ERROR;
        for (int i = 0; i < 50 && !SQL_SUCCEEDED(rc); ++i) {
            rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)"DSN=qm_bridge_pg", SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
            if (!SQL_SUCCEEDED(rc))
                ::usleep(100 * 1000);
        }
        if (SQL_SUCCEEDED(rc))
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~bridge()
    {
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    bridge(const bridge &) = delete;
    bridge &operator=(const bridge &) = delete;
};

// The seamed program standalone on the bridge DSNs' port, with a plan for
// its serving processes (its settings written as the server reads them:
// this program links none of the server's code).
struct seamed_listener {
    pid_t pid = -1;
    explicit seamed_listener(const std::string &plan)
    {
        ::mkdir("/usr/local/quillmar", 0755);
        ::mkdir(kiv_paths::product_dir, 0755);
        ::mkdir(kiv_paths::install_dir, 0755);
        std::ofstream(kiv_paths::server_settings) << "{Settings}\nFlags=0x8004\nLogDir=/tmp\nTimeout=60\n";
        qmtest::spawn_args s;
        s.argv = {QM_SEAMED_SERVER, "standalone", "8888"};
        s.env = {"ASAN_OPTIONS=detect_leaks=0", "QMRPC=c", "QM_TEST_DM_PLAN=" + plan};
        pid = qmtest::spawn(s);
        qmtest::wait_listening(8888, 10);
    }
    ~seamed_listener()
    {
        ::kill(pid, SIGTERM);
        qmtest::wait_exit(pid, 30);
        ::unlink(kiv_paths::server_settings);
    }
    seamed_listener(const seamed_listener &) = delete;
    seamed_listener &operator=(const seamed_listener &) = delete;
};

std::unique_ptr<seamed_listener> serve_with(const std::string &plan)
{
    return std::make_unique<seamed_listener>(plan);
}

class ClientPutData : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QM_PG_DIR"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ASSERT_TRUE(direct.connected);
    }
    direct_reader direct;
};

constexpr SQLUSMALLINT guard = 0x6A6A;

// ---- the client's own parameter statuses ------------------------------------------------

// The server's driver refused SQL_ATTR_PARAM_STATUS_PTR (the first set is
// injected to fail), the client kept the array: after SQLExecute it writes
// the five statuses itself, SQL_PARAM_SUCCESS after SQL_SUCCESS and
// SQL_PARAM_DIAG_UNAVAILABLE after SQL_SUCCESS_WITH_INFO (injected on the
// second execution), and nothing past the array. SQLExecDirect asks the
// server, whose refusal is returned in place of the execution's success
// although the rows were stored, once.
TEST_F(ClientPutData, RefusedStatusArrayIsWrittenByTheClientAfterSQLExecuteOnly)
{
    ASSERT_TRUE(direct.exec("DROP TABLE IF EXISTS pa_refused"));
    ASSERT_TRUE(direct.exec("CREATE TABLE pa_refused (id INTEGER PRIMARY KEY)"));
    const auto server = serve_with("set_stmt_attr@20=-1:1:0;execute=1:1:1:after");
    bridge b;
    ASSERT_NE(b.stmt, nullptr);
    constexpr SQLULEN sets = 5;
    SQLINTEGER ids[sets];
    SQLLEN ind[sets] = {};
    SQLUSMALLINT statuses[sets + 1];
    ASSERT_EQ(SQLSetStmtAttr(b.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(b.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(b.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, ind), SQL_SUCCESS);
    const char insert[] = "INSERT INTO pa_refused (id) VALUES (?)";
    ASSERT_EQ(SQLPrepare(b.stmt, (SQLCHAR *)insert, SQL_NTS), SQL_SUCCESS);

    const struct {
        const char *call;
        SQLRETURN rc;
        SQLUSMALLINT status;  // of each of the five
        int asked;            // fetch_parameter_status calls
    } rounds[] = {
        {"SQLExecute", SQL_SUCCESS, SQL_PARAM_SUCCESS, 0},
        {"SQLExecute", SQL_SUCCESS_WITH_INFO, SQL_PARAM_DIAG_UNAVAILABLE, 0},
        {"SQLExecDirect", SQL_ERROR, guard, 1},
    };
    int base = 0;
    for (const auto &r : rounds) {
        SCOPED_TRACE(std::string(r.call) + " " + std::to_string(base));
        for (SQLULEN i = 0; i < sets; ++i)
            ids[i] = base + static_cast<SQLINTEGER>(i) + 1;
        for (SQLUSMALLINT &s : statuses)
            s = guard;
        const std::size_t mark = qmtest::rpc_trace_mark();
        const SQLRETURN rc = std::string(r.call) == "SQLExecute" ? SQLExecute(b.stmt)
                                                                 : SQLExecDirect(b.stmt, (SQLCHAR *)insert, SQL_NTS);
        EXPECT_EQ(rc, r.rc) << record_1(b.stmt);
        for (SQLULEN i = 0; i < sets; ++i)
            EXPECT_EQ(statuses[i], r.status) << "set " << i + 1;
        EXPECT_EQ(statuses[sets], guard) << "written past the array";
        EXPECT_EQ(qmtest::rpc_calls_since("fetch_parameter_status", mark), r.asked);
        if (rc == SQL_ERROR) {
            EXPECT_NE(record_1(b.stmt).find("HY000"), std::string::npos) << record_1(b.stmt);
        }
        EXPECT_EQ(direct.value("SELECT count(*) FROM pa_refused WHERE id > " + std::to_string(base) + " AND id <= " +
                               std::to_string(base + 5)),
                  "5");
        base += 10;
    }
}

// The server's driver refused a second processed-count pointer (the swap
// and the return to the first both injected to fail), so the server holds
// none while the application's first stays: the count's fetch fails after
// the execution succeeded, its failure is the call's result, and the row
// is stored once; the application's count is not written.
TEST_F(ClientPutData, FailingCountFetchAfterASuccessfulExecutionIsReturned)
{
    ASSERT_TRUE(direct.exec("DROP TABLE IF EXISTS pa_counted"));
    ASSERT_TRUE(direct.exec("CREATE TABLE pa_counted (id INTEGER)"));
    const auto server = serve_with("set_stmt_attr@21=-1:2:1");
    bridge b;
    ASSERT_NE(b.stmt, nullptr);
    SQLULEN first = 777, second = 888;
    ASSERT_EQ(SQLSetStmtAttr(b.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &first, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(b.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &second, 0), SQL_ERROR);
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLExecDirect(b.stmt, (SQLCHAR *)"INSERT INTO pa_counted VALUES (1)", SQL_NTS), SQL_ERROR);
    EXPECT_NE(record_1(b.stmt).find("RowsProcessedPtr not set"), std::string::npos) << record_1(b.stmt);
    EXPECT_EQ(qmtest::rpc_calls_since("sql_exec_direct", mark), 1);
    EXPECT_EQ(first, 777u);
    EXPECT_EQ(second, 888u);
    EXPECT_EQ(direct.value("SELECT count(*) FROM pa_counted"), "1");
}

// ---- an abandoned asynchronous execution -------------------------------------------------

// The first SQLExecute of each connection answers SQL_STILL_EXECUTING
// without reaching the driver (the server holds the values sent with it),
// and the application then changes its value. Re-issued, the execution
// sends nothing again and stores the first value; after any call that
// abandons it the next execution sends the parameters and stores the new
// value.
TEST_F(ClientPutData, AnAbandonedStillExecutingExecutionSendsItsParametersAgain)
{
    ASSERT_TRUE(direct.exec("DROP TABLE IF EXISTS pa_still"));
    ASSERT_TRUE(direct.exec("CREATE TABLE pa_still (k INTEGER, v INTEGER)"));
    const auto server = serve_with("execute=2:1:0");
    const char insert[] = "INSERT INTO pa_still (k, v) VALUES (?, ?)";
    struct still_case {
        const char *name;
        std::function<void(SQLHSTMT)> between;
        bool direct_next;  // the next call is SQLExecDirect of the insert
        bool sent;
    };
    SQLINTEGER k = 0, v = 0;
    SQLLEN k_ind = 0, v_ind = 0;
    const auto bind = [&](SQLHSTMT s) {
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &k_ind);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &v_ind);
    };
    const still_case cases[] = {
        {"re-issued", [](SQLHSTMT) {}, false, false},
        {"after SQLCancel", [](SQLHSTMT s) { EXPECT_EQ(SQLCancel(s), SQL_SUCCESS); }, false, true},
        {"after SQLFreeStmt(SQL_CLOSE)", [](SQLHSTMT s) { EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS); }, false,
         true},
        {"after SQLCloseCursor", [](SQLHSTMT s) { SQLCloseCursor(s); }, false, true},
        {"after SQLPrepare", [&](SQLHSTMT s) { EXPECT_EQ(SQLPrepare(s, (SQLCHAR *)insert, SQL_NTS), SQL_SUCCESS); },
         false, true},
        {"after SQLFreeStmt(SQL_RESET_PARAMS) and binding again",
         [&](SQLHSTMT s) {
             EXPECT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
             bind(s);
         },
         false, true},
        {"by SQLExecDirect", [](SQLHSTMT) {}, true, true},
    };
    for (const still_case &c : cases) {
        SCOPED_TRACE(c.name);
        ++k;
        bridge b;
        ASSERT_NE(b.stmt, nullptr);
        bind(b.stmt);
        v = 1;
        ASSERT_EQ(SQLPrepare(b.stmt, (SQLCHAR *)insert, SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(b.stmt), SQL_STILL_EXECUTING);
        v = 2;
        c.between(b.stmt);
        const std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(c.direct_next ? SQLExecDirect(b.stmt, (SQLCHAR *)insert, SQL_NTS) : SQLExecute(b.stmt), SQL_SUCCESS)
            << record_1(b.stmt);
        EXPECT_EQ(qmtest::rpc_calls_since("synch_bound_paramswv", mark), c.sent ? 1 : 0);
        EXPECT_EQ(direct.value("SELECT v FROM pa_still WHERE k = " + std::to_string(k)), c.sent ? "2" : "1");
        EXPECT_EQ(direct.value("SELECT count(*) FROM pa_still WHERE k = " + std::to_string(k)), "1");
    }
    // An ODBC 2 application's mapped SQLExecDirect re-issues the same way:
    // no close, no prepare, no parameters.
    SCOPED_TRACE("ODBC 2 SQLExecDirect re-issued");
    ++k;
    bridge b(SQL_OV_ODBC2);
    ASSERT_NE(b.stmt, nullptr);
    bind(b.stmt);
    v = 1;
    ASSERT_EQ(SQLExecDirect(b.stmt, (SQLCHAR *)insert, SQL_NTS), SQL_STILL_EXECUTING);
    v = 2;
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLExecDirect(b.stmt, (SQLCHAR *)insert, SQL_NTS), SQL_SUCCESS) << record_1(b.stmt);
    EXPECT_EQ(qmtest::rpc_calls_since("", mark) - qmtest::rpc_calls_since("sql_execute", mark) -
                  qmtest::rpc_calls_since("sql_num_result_cols", mark),
              0);
    EXPECT_EQ(direct.value("SELECT v FROM pa_still WHERE k = " + std::to_string(k)), "1");
}

// ---- SQLPutData's own refusals and SQLCancel in a sequence -----------------------------------

TEST_F(ClientPutData, PutDataRefusalsAndCancelInASequence)
{
    ASSERT_TRUE(direct.exec("DROP TABLE IF EXISTS pa_pieces"));
    ASSERT_TRUE(direct.exec("CREATE TABLE pa_pieces (id INTEGER, raw BYTEA)"));
    const auto server = serve_with("");
    bridge b;
    ASSERT_NE(b.stmt, nullptr);
    unsigned char bytes[8] = {0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0};
    SQLINTEGER id = 1;
    SQLLEN id_ind = 0, raw_ind = SQL_DATA_AT_EXEC;
    const auto token = reinterpret_cast<SQLPOINTER>(std::uintptr_t{0x51});
    ASSERT_EQ(SQLBindParameter(b.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(b.stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 8, 0, token, 0, &raw_ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(b.stmt, (SQLCHAR *)"INSERT INTO pa_pieces (id, raw) VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);

    struct refusal {
        const char *name;
        SQLPOINTER data;
        SQLLEN length;
        const char *state;
    };
    const refusal outside[] = {{"before any SQL_NEED_DATA", bytes, 4, "HY010"}};
    const refusal inside[] = {
        {"a null pointer with a length", nullptr, 5, "HY009"},
        {"a negative length", bytes, -2, "HY090"},
        {"a piece too large for the wire", bytes, static_cast<SQLLEN>(INT32_MAX) + 1, "HY090"},
    };
    const auto refuse = [&](const refusal &r) {
        SCOPED_TRACE(r.name);
        const std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(SQLPutData(b.stmt, r.data, r.length), SQL_ERROR);
        EXPECT_EQ(record_1(b.stmt).substr(0, 5), r.state) << record_1(b.stmt);
        EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
    };
    for (const refusal &r : outside)
        refuse(r);

    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQLExecute(b.stmt), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(b.stmt, &asked), SQL_NEED_DATA);
    EXPECT_EQ(asked, token);
    for (const refusal &r : inside)
        refuse(r);
    // Cancelled, the sequence has no parameter left to put data for.
    ASSERT_EQ(SQLCancel(b.stmt), SQL_SUCCESS);
    refuse({"after SQLCancel", bytes, 4, "HY010"});
    EXPECT_EQ(direct.value("SELECT count(*) FROM pa_pieces"), "0");

    // A new execution runs the whole sequence.
    id = 2;
    ASSERT_EQ(SQLExecute(b.stmt), SQL_NEED_DATA) << record_1(b.stmt);
    ASSERT_EQ(SQLParamData(b.stmt, &asked), SQL_NEED_DATA);
    ASSERT_EQ(SQLPutData(b.stmt, bytes, 2), SQL_SUCCESS);
    ASSERT_EQ(SQLPutData(b.stmt, bytes + 2, 2), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(b.stmt, &asked), SQL_SUCCESS) << record_1(b.stmt);
    EXPECT_EQ(direct.value("SELECT encode(raw, 'hex') FROM pa_pieces WHERE id = 2"), "deadbeef");
    EXPECT_EQ(direct.value("SELECT count(*) FROM pa_pieces"), "1");
}

// ---- SQLCancel from a second thread ------------------------------------------------------

// While the first thread's execution waits for its reply, SQLCancel on the
// same statement answers HY018 at once without a remote call (the serving
// process reads nothing until its driver returns); the execution ends as
// it would have, and the connection serves the next query.
TEST_F(ClientPutData, CancelFromAnotherThreadIsDeclinedWithoutTouchingTheLink)
{
    const auto server = serve_with("");
    bridge b;
    ASSERT_NE(b.stmt, nullptr);
    std::atomic<SQLRETURN> executed{-99};
    const std::size_t before = qmtest::rpc_trace_mark();
    std::thread runner([&] { executed = SQLExecDirect(b.stmt, (SQLCHAR *)"SELECT pg_sleep(2)", SQL_NTS); });
    // The execution's request is out once the trace names it.
    const auto waited = std::chrono::steady_clock::now();
    while (qmtest::rpc_calls_since("sql_exec_direct", before) == 0 &&
           std::chrono::steady_clock::now() - waited < std::chrono::seconds(10))
        ::usleep(10 * 1000);
    ::usleep(300 * 1000);
    const std::size_t mark = qmtest::rpc_trace_mark();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SQLCancel(b.stmt), SQL_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(record_1(b.stmt), "HY018 [Quillmar ODBC (Client)]Server declined cancel request");
    EXPECT_EQ(qmtest::rpc_calls_since("sql_cancel", mark), 0);
    runner.join();
    EXPECT_EQ(executed, SQL_SUCCESS);
    SQLFreeStmt(b.stmt, SQL_CLOSE);
    ASSERT_EQ(SQLExecDirect(b.stmt, (SQLCHAR *)"SELECT 42", SQL_NTS), SQL_SUCCESS) << record_1(b.stmt);
    ASSERT_EQ(SQLFetch(b.stmt), SQL_SUCCESS);
    SQLINTEGER answer = 0;
    ASSERT_EQ(SQLGetData(b.stmt, 1, SQL_C_SLONG, &answer, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(answer, 42);
}

}  // namespace

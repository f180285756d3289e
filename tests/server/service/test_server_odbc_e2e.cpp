// The ODBC service end to end, in the sandbox: the real program started with
// the method standalone (the listener forks one serving process per
// connection), served by the step-driven test client over TCP through the
// generated client stubs. The answers that travel must equal the driver
// manager's own on this machine; a refused data source and failed connects
// travel as diagnostics; a serving process killed by a signal is reaped and
// the listener serves on.
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr char log_dir[] = "/tmp/qmlogs";
constexpr char audit_file[] = "/tmp/qmlogs/qmkiv_access.log";
constexpr int port = 9410;

constexpr int bound_seconds = 30;

// The information types asked for as text and as numbers, the same on both
// sides.
constexpr SQLSMALLINT text_info_types[] = {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_NAME, SQL_IDENTIFIER_QUOTE_CHAR};
constexpr SQLSMALLINT integer_info_types[] = {SQL_GETDATA_EXTENSIONS, SQL_DEFAULT_TXN_ISOLATION};

using steps = std::vector<std::string>;

steps operator+(steps a, const steps &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The client's steps up to a connected data source: the second scrambling
// variant, the logon, an ODBC 3 environment, a connection, the connect.
steps connect_steps(const std::string &user, const std::string &connection_string)
{
    return {"server-attr", "2",         "logon", user, "alloc-env", "odbc-version", "3", "alloc-dbc",
            "driver-connect", connection_string};
}

// The information, integer and function answers, compared with direct_answers.
steps answer_steps()
{
    steps s;
    for (const SQLSMALLINT type : text_info_types)
        s = s + steps{"info", std::to_string(type)};
    for (const SQLSMALLINT type : integer_info_types)
        s = s + steps{"integer", std::to_string(type)};
    return s + steps{"functions"};
}

const steps free_steps = {"free-dbc", "free-env"};
const steps close_steps = steps{"endtran", "disconnect"} + free_steps;

// What the driver manager answers directly, in the client's line format.
std::string direct_answers(const char *dsn)
{
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::ostringstream out;
    const std::string text = std::string("DSN=") + dsn;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
        return "direct connect failed";
    for (const SQLSMALLINT type : text_info_types) {
        char value[512] = {};
        const SQLRETURN r = SQLGetInfo(dbc, type, value, sizeof value, nullptr);
        out << "info " << type << " result=" << r << " text=" << value << "\n";
    }
    for (const SQLSMALLINT type : integer_info_types) {
        SQLUINTEGER value = 0;
        const SQLRETURN r = SQLGetInfo(dbc, type, &value, sizeof value, nullptr);
        out << "integer " << type << " result=" << r << " value=" << static_cast<SQLINTEGER>(value) << "\n";
    }
    SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    const SQLRETURN r = SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits);
    out << "functions result=" << r << " bits=";
    char hex[8];
    for (const SQLUSMALLINT b : bits) {
        std::snprintf(hex, sizeof hex, "%04x", b);
        out << hex;
    }
    out << "\n";
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return out.str();
}

// The lines of the client's output that start with one of the prefixes.
std::string lines_with(const std::string &out, std::initializer_list<const char *> prefixes)
{
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line))
        for (const char *p : prefixes)
            if (line.rfind(p, 0) == 0)
                kept += line + "\n";
    return kept;
}

// A connection of the test's own to a data source, beside the served
// client's: to read what the client wrote, to hold a lock, to look at the
// database's sessions.
struct direct_connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    explicit direct_connection(const char *dsn, bool autocommit = true)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        connected = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT));
        if (connected && !autocommit)
            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    }
    ~direct_connection()
    {
        if (connected) {
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    direct_connection(const direct_connection &) = delete;
    direct_connection &operator=(const direct_connection &) = delete;

    bool exec(const std::string &sql)
    {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!connected || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
            return false;
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
    // The first column of the first row of a query, as text.
    std::string value(const std::string &query)
    {
        if (!connected)
            return "direct connect failed";
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        char buffer[256] = {};
        SQLLEN length = 0;
        const bool ok = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)query.c_str(), SQL_NTS)) &&
                        SQL_SUCCEEDED(SQLFetch(stmt)) &&
                        SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return ok ? buffer : "query failed";
    }
};

std::string direct_value(const char *dsn, const std::string &query)
{
    return direct_connection(dsn).value(query);
}

template <typename F>
bool eventually(F condition, int seconds = bound_seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (condition())
            return true;
        ::usleep(50 * 1000);
    }
    return condition();
}

// True when the process spends most of a fifth of a second computing: the
// serving process does so only inside a call.
bool computing(pid_t pid)
{
    const long before = qmtest::cpu_ticks(pid);
    ::usleep(200 * 1000);
    const long after = qmtest::cpu_ticks(pid);
    return before >= 0 && after - before >= ::sysconf(_SC_CLK_TCK) / 10;
}

// A query the SQLite driver computes inside the execution, for minutes.
constexpr char long_count[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) SELECT count(*) FROM c";

// Kills and reaps a process still running when a failed assertion leaves the
// case early, so that the next case finds the port free.
struct kill_on_exit {
    pid_t pid;
    ~kill_on_exit()
    {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
};

struct kill_case {
    const char *name;
    steps after_connect;
    bool in_call;  // killed while it computes the call, else while the client holds the session
};

class OdbcEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("ODBCINI"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ::mkdir(log_dir, 0700);
        // Authentication disabled: the serving process keeps this user, who
        // can read the test cluster's odbc.ini.
        qmtest::write_settings("Flags=0x8005\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n" +
                               "DSNACL=1\nDSNACL1=qm_refused,,nobody\n");
    }
    void TearDown() override { qmtest::remove_settings(); }

    // The program started standalone on the port.
    static pid_t start_listener()
    {
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        // The driver manager unloads a driver at its last disconnect, and the
        // SQLite driver's leak of a failed connect then has no module name
        // for the suppressions to match; our own code's leaks are the
        // handler tests' concern.
        s.env = {"ASAN_OPTIONS=detect_leaks=0"};
        const int err = ::open("/tmp/qmlogs/server.err", O_WRONLY | O_CREAT | O_APPEND, 0600);
        s.err = err;
        const pid_t server = qmtest::spawn(s);
        ::close(err);
        return server;
    }
    // Stopped by SIGTERM, which ends it with status 5.
    static void stop_listener(pid_t server)
    {
        ::kill(server, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 5) << qmtest::read_file("/tmp/qmlogs/server.err");
    }
    static qmtest::spawn_args client_args(const steps &what, const std::string &password)
    {
        qmtest::spawn_args s;
        s.argv = steps{qmtest::step_client_program(), "127.0.0.1", std::to_string(port)} + what;
        s.env = {"STEP_CLIENT_PASSWORD=" + password, "STEP_CLIENT_RETRY=50"};
        return s;
    }
    // One client run to its end against a listener of its own; its output.
    std::string client(const steps &what, const std::string &password = "none")
    {
        const pid_t server = start_listener();
        const qmtest::spawn_args s = client_args(what, password);
        const qmtest::run_result r = qmtest::run(s.argv, s.env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        stop_listener(server);
        return r.out;
    }
};

}  // namespace

TEST_F(OdbcEndToEnd, InformationAndFunctionsOverTheWireEqualTheDriverManagersAnswers)
{
    for (const char *dsn : {"qm_sqlite", "qm_pg"}) {
        const std::string out =
            client(connect_steps("nobody", std::string("DSN=") + dsn) + answer_steps() +
                   steps{"autocommit", "off"} + close_steps);
        EXPECT_NE(out.find("logon nobody result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("driver-connect result=0 "), std::string::npos) << out;
        EXPECT_NE(out.find(" allx=1\n"), std::string::npos) << "the completed string's text travelled: " << out;
        EXPECT_EQ(out.find("result=-"), std::string::npos) << "every step succeeds: " << out;
        EXPECT_EQ(lines_with(out, {"info ", "integer ", "functions "}), direct_answers(dsn)) << dsn;
        EXPECT_NE(out.find("endtran result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("disconnect result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("free-dbc result=0\nfree-env result=0\n"), std::string::npos) << out;
        if (std::string(dsn) == "qm_pg") {
            EXPECT_NE(out.find("autocommit set=0 get=0 value=0\n"), std::string::npos) << out;
        }
    }
}

TEST_F(OdbcEndToEnd, RefusedDataSourceAndFailedConnectsTravelAsDiagnostics)
{
    const std::string refused = client(connect_steps("nobody", "DSN=qm_refused;PWD=hidden") + free_steps);
    EXPECT_NE(refused.find("driver-connect result=-1 length=0"), std::string::npos) << refused;
    EXPECT_NE(refused.find("diag 1 HY000 6 [Quillmar ODBC (Server)]General error: "), std::string::npos) << refused;
    EXPECT_EQ(refused.find("hidden"), std::string::npos);
    const std::string audit = qmtest::read_file(audit_file);
    EXPECT_NE(audit.find("REFUSED_BY_DSN_RULE qm_refused(nobody)"), std::string::npos) << audit;

    const std::string bad_password = client(connect_steps("nobody", "DSN=qm_pg;PWD=certainly-wrong") + free_steps);
    EXPECT_NE(bad_password.find("driver-connect result=-1"), std::string::npos) << bad_password;
    EXPECT_NE(bad_password.find("diag 1 08"), std::string::npos) << bad_password;
    EXPECT_EQ(bad_password.find("Quillmar"), std::string::npos) << "only the driver's records: " << bad_password;
    const std::string bad_path =
        client(connect_steps("nobody", "DRIVER=SQLite3;Database=/nonexistent/dir/x.sqlite") + free_steps);
    EXPECT_NE(bad_path.find("driver-connect result=-1"), std::string::npos) << bad_path;
    EXPECT_NE(bad_path.find("diag 1 "), std::string::npos) << bad_path;
    // Nothing the server wrote holds a password.
    for (const char *file : {audit_file, "/tmp/qmlogs/server.err"}) {
        const std::string text = qmtest::read_file(file);
        EXPECT_EQ(text.find("certainly-wrong"), std::string::npos) << file;
        EXPECT_EQ(text.find("hidden"), std::string::npos) << file;
    }
}

// With authentication disabled the serving process stays the listener's
// user (root here): whatever a client names, it loads no library, reads or
// writes no data-source file and starts no trace.
TEST_F(OdbcEndToEnd, WithAuthenticationDisabledNoFileOrLibraryAClientNamesIsTouched)
{
    struct refused_case {
        std::string text;
        const char *refusal;
    };
    const refused_case cases[] = {
        {"DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=/tmp/qmlogs/e2e_lib.sqlite",
         "denied the keyword DRIVER: its value is not a driver installed on the server"},
        {"FILEDSN=/tmp/qmlogs/e2e.dsn;DSN=qm_sqlite", "denied the keyword FILEDSN"},
        {"DSN=qm_sqlite;SAVEFILE=/tmp/qmlogs/e2e_saved.dsn", "denied the keyword SAVEFILE"},
    };
    for (const refused_case &c : cases) {
        const std::string out = client(connect_steps("nobody", c.text) + free_steps);
        EXPECT_NE(out.find("logon nobody result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("driver-connect result=-1 length=0"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("diag 1 HY000 6 [Quillmar ODBC (Server)]General error: Client (127.0.0.1,nobody) ") +
                           c.refusal),
                  std::string::npos)
            << out;
    }
    const std::string trace = "/tmp/qmlogs/e2e_trace.log";
    const std::string traced =
        client(connect_steps("nobody", "DSN=qm_sqlite") +
               steps{"attr-text", std::to_string(SQL_ATTR_TRACEFILE), trace, "attr-number",
                     std::to_string(SQL_ATTR_TRACE), std::to_string(SQL_OPT_TRACE_ON), "attr-text",
                     std::to_string(SQL_ATTR_TRANSLATE_LIB), trace, "exec", "SELECT 1"} +
               close_steps);
    EXPECT_NE(traced.find("driver-connect result=0 "), std::string::npos) << traced;
    for (const SQLINTEGER attribute : {SQL_ATTR_TRACEFILE, SQL_ATTR_TRANSLATE_LIB})
        EXPECT_NE(traced.find("attr-text " + std::to_string(attribute) + " result=-1\n"), std::string::npos) << traced;
    EXPECT_NE(traced.find("attr-number " + std::to_string(SQL_ATTR_TRACE) + " result=-1\n"), std::string::npos)
        << traced;
    for (const char *file : {"/tmp/qmlogs/e2e_lib.sqlite", "/tmp/qmlogs/e2e.dsn", "/tmp/qmlogs/e2e_saved.dsn",
                             "/tmp/qmlogs/e2e_trace.log", "/tmp/sql.log"})
        EXPECT_NE(::access(file, F_OK), 0) << file << " was made";
    const std::string audit = qmtest::read_file(audit_file);
    for (const char *line : {"REFUSED_BY_DSN_RULE DRIVER(127.0.0.1)", "REFUSED_BY_DSN_RULE FILEDSN(127.0.0.1)",
                             "REFUSED_BY_DSN_RULE SAVEFILE(127.0.0.1)"})
        EXPECT_NE(audit.find(line), std::string::npos) << audit;
}

// With authentication on, the serving process runs as the logged-on user, so
// that user (not root) must reach the data sources' files: the ODBC ini files
// with the password, the SQLite database and the directory of its journal.
TEST_F(OdbcEndToEnd, LoggedOnUserWritesARowIntoEachDataSource)
{
    qmtest::write_settings("Flags=0x8044\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
    const std::string tag = std::to_string(::getpid());
    for (const char *dsn : {"qm_sqlite", "qm_pg"}) {
        const std::string out =
            client(connect_steps("qmtest1", std::string("DSN=") + dsn) +
                       steps{"exec", "CREATE TABLE IF NOT EXISTS e2e_logon_rows (who VARCHAR(20), tag INTEGER)",
                             "exec", "INSERT INTO e2e_logon_rows VALUES ('qmtest1', " + tag + ")"} +
                       close_steps,
                   "secret1");
        EXPECT_NE(out.find("logon qmtest1 result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("driver-connect result=0 "), std::string::npos) << dsn << ": " << out;
        EXPECT_EQ(out.find("exec result=-1"), std::string::npos) << dsn << ": " << out;
        EXPECT_NE(out.find("endtran result=0\n"), std::string::npos) << out;
        EXPECT_EQ(direct_value(dsn, "SELECT who FROM e2e_logon_rows WHERE tag = " + tag), "qmtest1") << dsn;
    }
}

// The statement calls over the wire: prepare and execute, execute directly,
// counts, descriptions and column attributes as the driver gives them, more
// results of a batch, free, a dropped statement that is gone, and the
// failing-SQL log with the data source of the statement that failed.
TEST_F(OdbcEndToEnd, StatementsArePreparedExecutedDescribedAndFreedOverTheWire)
{
    qmtest::write_settings("Flags=0x9005\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
    const std::string sql_log = "/tmp/qmlogs/kiv_sql.log";
    ::unlink(sql_log.c_str());
    const std::string tag = std::to_string(::getpid());
    for (const char *dsn : {"qm_sqlite", "qm_pg"}) {
        SCOPED_TRACE(dsn);
        const bool pg = std::string(dsn) == "qm_pg";
        const std::string missing = "SELECT * FROM e2e_missing_" + tag;
        const std::string failed_update = "UPDATE e2e_stmt SET b = 'q' WHERE a = 99";
        steps batch;
        if (pg)
            batch = {"exec-direct", "SELECT 1 AS one; SELECT 2 AS two", "describe", "1", "more-results", "describe",
                     "1", "more-results", "free-stmt", "0"};
        const std::string out = client(
            connect_steps("nobody", std::string("DSN=") + dsn) +
            steps{"alloc-stmt", "exec-direct", "CREATE TEMP TABLE e2e_stmt (a INTEGER, b VARCHAR(20))", "prepare",
                  "INSERT INTO e2e_stmt VALUES (1, 'x'), (2, 'y')", "execute", "row-count", "prepare",
                  "SELECT a AS answer, b FROM e2e_stmt ORDER BY a", "execute", "num-cols", "describe", "1",
                  "col-attr", "2", std::to_string(SQL_DESC_NAME), "col-attr", "2", std::to_string(SQL_DESC_TYPE),
                  "fetch", "free-stmt", std::to_string(SQL_CLOSE)} +
            batch +
            steps{"exec-direct", failed_update, "exec-direct", missing, "free-stmt", std::to_string(SQL_DROP),
                  "execute", "num-cols"} +
            close_steps);
        const char *expected[] = {
            "alloc-stmt result=0 ",
            "exec-direct result=0\nprepare result=0\nexecute result=0\nrow-count result=0 count=2\n",
            "prepare result=0\nexecute result=0\nnum-cols result=0 count=2\n",
            "describe 1 result=0 name=answer type=4 ",
            "col-attr 2 1011 result=0 text=b number=",
            "fetch result=0\nfree-stmt 0 result=0\n",
            "exec-direct result=-1\ndiag 1 ",
            "free-stmt 1 result=0\nexecute result=-2\nnum-cols result=-2 ",
            "disconnect result=0\n",
        };
        for (const char *line : expected)
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        const std::string varchar_type =
            "col-attr 2 " + std::to_string(SQL_DESC_TYPE) + " result=0 text= number=" + std::to_string(SQL_VARCHAR);
        EXPECT_NE(out.find(varchar_type + "\n"), std::string::npos) << out;
        if (pg) {
            EXPECT_NE(out.find("describe 1 result=0 name=one type=4 size=10 digits=0 nullable=1\nmore-results "
                               "result=0\ndescribe 1 result=0 name=two type=4 "),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("more-results result=100\n"), std::string::npos) << out;
        }
        const std::string log = qmtest::read_file(sql_log);
        EXPECT_NE(log.find(std::string("\"") + dsn + "\" " + missing + "\r\n"), std::string::npos) << log;
        // The diagnostic the client read follows the failing text.
        EXPECT_NE(log.find(missing + "\r\n"), log.rfind("SQLState=")) << log;
        // An update of no row answers SQL_NO_DATA on both drivers.
        EXPECT_NE(out.find("exec-direct result=100\n"), std::string::npos) << out;
        EXPECT_NE(log.find(std::string("\"") + dsn + "\" <NULL EFFECT> " + failed_update + "\r\n"), std::string::npos)
            << log;
    }
}

// kill -9 of a serving process: the client's call fails in the RPC runtime;
// the listener reaps the process, logs that a signal ended it, writes its
// audit line, leaves no zombie and serves the next client to the end.
TEST_F(OdbcEndToEnd, AServingProcessKilledBySignalIsReapedAuditedAndTheNextClientServed)
{
    qmtest::write_settings("Flags=0x8045\nLogging=0x800\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
    const kill_case cases[] = {
        {"in the middle of a call", {"exec", long_count}, true},
        {"between calls", {"hold", "server-info", "1"}, false},
    };
    for (const kill_case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(audit_file);
        const pid_t server = start_listener();
        kill_on_exit listener_left{server};
        qmtest::piped_process victim =
            qmtest::spawn_piped(client_args(connect_steps("nobody", "DSN=qm_sqlite") + c.after_connect, "none"));
        kill_on_exit victim_left{victim.pid};
        std::string out;
        ASSERT_TRUE(qmtest::read_more_until(victim.out, out, "driver-connect result=0 ", bound_seconds)) << out;
        std::vector<pid_t> serving;
        ASSERT_TRUE(eventually([&] { return (serving = qmtest::children_of(server)).size() == 1; }));
        const pid_t child = serving[0];
        if (c.in_call) {
            ASSERT_TRUE(eventually([&] { return computing(child); })) << "the call never started";
        } else {
            ASSERT_TRUE(qmtest::read_more_until(victim.out, out, "held\n", bound_seconds)) << out;
        }

        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ::close(victim.in);  // a held session goes on to its next call
        victim.in = -1;
        qmtest::read_more_until(victim.out, out, "", bound_seconds);
        EXPECT_EQ(qmtest::finish_piped(victim, bound_seconds), 2) << out;
        victim_left.pid = -1;
        EXPECT_NE(out.find("rpc-error code="), std::string::npos) << out;

        const std::string start_log = "/tmp/qmlogs/qmkivstart.log_" + std::to_string(server);
        const std::string killed = "Child " + std::to_string(child) + " did not exit normally - 9\n";
        EXPECT_TRUE(eventually([&] { return qmtest::read_file(start_log).find(killed) != std::string::npos; }))
            << qmtest::read_file(start_log);
        EXPECT_TRUE(eventually([&] {
            return qmtest::read_file(audit_file).find("DISCONNECT 127.0.0.1") != std::string::npos;
        })) << qmtest::read_file(audit_file);
        EXPECT_TRUE(qmtest::children_of(server).empty()) << "the killed process is still a child";

        const qmtest::spawn_args next = client_args(connect_steps("nobody", "DSN=qm_sqlite") + close_steps, "none");
        const qmtest::run_result r = qmtest::run(next.argv, next.env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("driver-connect result=0 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("free-env result=0\n"), std::string::npos) << r.out;
        stop_listener(server);
        listener_left.pid = -1;
    }
}

namespace {

// True once the process has ended: gone, or a zombie its parent has not
// reaped yet.
bool ended(pid_t pid)
{
    const std::string stat = qmtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close_paren = stat.rfind(')');
    return close_paren == std::string::npos || stat.compare(close_paren + 1, 3, " Z ") == 0;
}

// True when pid is still running half a second from now.
bool still_running_after_a_while(pid_t pid)
{
    ::usleep(500 * 1000);
    return !ended(pid);
}

std::size_t count_of(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

// SIGTERM to a serving process while its client holds a session with an
// open transaction: the process ends within two seconds with status 0 (an
// ordered end, not a kill), its transaction is rolled back, the listener
// writes its DISCONNECT line, and the client's next call fails.
TEST_F(OdbcEndToEnd, TermEndsAServingProcessInOrderWithinTwoSecondsAndRollsItsTransactionBack)
{
    qmtest::write_settings("Flags=0x8045\nLogging=0x800\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
    const std::string tag = std::to_string(::getpid());
    for (const char *dsn : {"qm_pg", "qm_sqlite"}) {
        SCOPED_TRACE(dsn);
        ::unlink(audit_file);
        const pid_t server = start_listener();
        kill_on_exit listener_left{server};
        const steps session = connect_steps("nobody", std::string("DSN=") + dsn) +
                              steps{"exec", "CREATE TABLE IF NOT EXISTS e2e_term_rows (tag INTEGER)", "autocommit",
                                    "off", "exec", "INSERT INTO e2e_term_rows VALUES (" + tag + ")", "hold",
                                    "server-info", "1"};
        qmtest::piped_process victim = qmtest::spawn_piped(client_args(session, "none"));
        kill_on_exit victim_left{victim.pid};
        std::string out;
        ASSERT_TRUE(qmtest::read_more_until(victim.out, out, "held\n", bound_seconds)) << out;
        EXPECT_EQ(out.find("result=-"), std::string::npos) << out;
        const std::vector<pid_t> serving = qmtest::children_of(server);
        ASSERT_EQ(serving.size(), 1u);
        const pid_t child = serving[0];

        ASSERT_EQ(::kill(child, SIGTERM), 0);
        bool in_time = false;
        for (int i = 0; i < 40 && !in_time; ++i) {
            in_time = ended(child);
            if (!in_time)
                ::usleep(50 * 1000);
        }
        EXPECT_TRUE(in_time) << "still running two seconds after SIGTERM";

        ::close(victim.in);
        victim.in = -1;
        qmtest::read_more_until(victim.out, out, "", bound_seconds);
        EXPECT_EQ(qmtest::finish_piped(victim, bound_seconds), 2) << out;
        victim_left.pid = -1;
        EXPECT_NE(out.find("rpc-error code="), std::string::npos) << "the session is gone: " << out;

        const std::string start_log = "/tmp/qmlogs/qmkivstart.log_" + std::to_string(server);
        const std::string exited = "\tChild " + std::to_string(child) + " exited with code 0\n";
        EXPECT_TRUE(eventually([&] { return qmtest::read_file(start_log).find(exited) != std::string::npos; }))
            << qmtest::read_file(start_log);
        EXPECT_TRUE(eventually([&] {
            return qmtest::read_file(audit_file).find("DISCONNECT 127.0.0.1") != std::string::npos;
        })) << qmtest::read_file(audit_file);
        EXPECT_EQ(direct_value(dsn, "SELECT count(*) FROM e2e_term_rows WHERE tag = " + tag), "0")
            << "the open transaction was rolled back";
        stop_listener(server);
        listener_left.pid = -1;
    }
}

// SIGHUP to a serving process changes nothing: the held session answers its
// next calls and ends normally.
TEST_F(OdbcEndToEnd, HangupLeavesAServingProcessServing)
{
    const pid_t server = start_listener();
    kill_on_exit listener_left{server};
    qmtest::piped_process client = qmtest::spawn_piped(client_args(
        connect_steps("nobody", "DSN=qm_sqlite") + steps{"hold", "server-info", "1"} + close_steps, "none"));
    kill_on_exit client_left{client.pid};
    std::string out;
    ASSERT_TRUE(qmtest::read_more_until(client.out, out, "held\n", bound_seconds)) << out;
    const std::vector<pid_t> serving = qmtest::children_of(server);
    ASSERT_EQ(serving.size(), 1u);

    ASSERT_EQ(::kill(serving[0], SIGHUP), 0);
    EXPECT_TRUE(still_running_after_a_while(serving[0]));
    ::close(client.in);
    client.in = -1;
    qmtest::read_more_until(client.out, out, "free-env result=0\n", bound_seconds);
    EXPECT_EQ(qmtest::finish_piped(client, bound_seconds), 0) << out;
    client_left.pid = -1;
    EXPECT_NE(out.find("server-info 1 result=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("result=-"), std::string::npos) << out;
    stop_listener(server);
    listener_left.pid = -1;
}

// SIGTERM to the listener with twenty sessions open (logged on, connected to
// a data source, held): it ends every session in order before it exits with
// status 5, and the trail has the twenty CONNECT and the twenty DISCONNECT
// lines.
TEST_F(OdbcEndToEnd, StoppingTheListenerEndsEverySessionAndWritesEveryAuditLine)
{
    constexpr int sessions = 20;
    qmtest::write_settings("Flags=0x8045\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
    ::unlink(audit_file);
    const pid_t server = start_listener();
    kill_on_exit listener_left{server};
    std::vector<qmtest::piped_process> clients;
    std::vector<kill_on_exit> clients_left(sessions, kill_on_exit{-1});
    for (int i = 0; i < sessions; ++i) {
        clients.push_back(qmtest::spawn_piped(
            client_args(connect_steps("nobody", "DSN=qm_sqlite") + steps{"hold", "server-info", "1"}, "none")));
        clients_left[static_cast<std::size_t>(i)].pid = clients.back().pid;
    }
    for (qmtest::piped_process &c : clients) {
        std::string out;
        ASSERT_TRUE(qmtest::read_more_until(c.out, out, "held\n", bound_seconds)) << out;
    }
    const std::vector<pid_t> serving = qmtest::children_of(server);
    ASSERT_EQ(serving.size(), static_cast<std::size_t>(sessions));

    ::kill(server, SIGTERM);
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 5) << qmtest::read_file("/tmp/qmlogs/server.err");
    listener_left.pid = -1;
    for (const pid_t child : serving)
        EXPECT_TRUE(ended(child)) << child << " outlived the listener";
    const std::string audit = qmtest::read_file(audit_file);
    EXPECT_EQ(count_of(audit, " CONNECT 127.0.0.1"), static_cast<std::size_t>(sessions)) << audit;
    EXPECT_EQ(count_of(audit, " DISCONNECT 127.0.0.1"), static_cast<std::size_t>(sessions)) << audit;

    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::string out;
        ::close(clients[i].in);
        clients[i].in = -1;
        qmtest::read_more_until(clients[i].out, out, "", bound_seconds);
        EXPECT_EQ(qmtest::finish_piped(clients[i], bound_seconds), 2) << out;
        clients_left[i].pid = -1;
        EXPECT_NE(out.find("rpc-error code="), std::string::npos) << "the session ended: " << out;
    }
}

// A client killed while its serving process waits in a driver call on the
// database: the serving process cancels the call, rolls back what the
// client's transaction wrote, ends in order within 10 s, and PostgreSQL
// keeps no session of it (the session names itself, so that the test finds
// it among the database's sessions).
struct waiting_call {
    const char *name;
    const char *sql;
    const char *wait;  // the condition on pg_stat_activity while it waits
};

TEST_F(OdbcEndToEnd, AClientKilledDuringALongDriverCallLeavesNoDatabaseSession)
{
    qmtest::write_settings("Flags=0x8045\nLogging=0x800\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
    direct_connection setup("qm_pg");
    ASSERT_TRUE(setup.exec("CREATE TABLE IF NOT EXISTS e2e_watch_lock (id INTEGER PRIMARY KEY, n INTEGER)"));
    ASSERT_TRUE(setup.exec("INSERT INTO e2e_watch_lock VALUES (1, 0) ON CONFLICT DO NOTHING"));
    ASSERT_TRUE(setup.exec("CREATE TABLE IF NOT EXISTS e2e_watch_rows (tag VARCHAR(40))"));
    const waiting_call cases[] = {
        {"a long query", "SELECT pg_sleep(60)", "wait_event = 'PgSleep'"},
        {"a lock wait", "UPDATE e2e_watch_lock SET n = n + 1 WHERE id = 1", "wait_event_type = 'Lock'"},
    };
    for (const waiting_call &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(audit_file);
        const std::string tag = "qm_watch_" + std::to_string(::getpid()) + "_" + std::to_string(&c - cases);
        direct_connection holder("qm_pg", false);
        ASSERT_TRUE(holder.exec("UPDATE e2e_watch_lock SET n = n WHERE id = 1")) << "the row lock is held";

        const pid_t server = start_listener();
        kill_on_exit listener_left{server};
        qmtest::piped_process victim = qmtest::spawn_piped(client_args(
            connect_steps("nobody", "DSN=qm_pg") + steps{"autocommit", "off", "exec",
                                                         "SET application_name = '" + tag + "'", "exec",
                                                         "INSERT INTO e2e_watch_rows VALUES ('" + tag + "')",
                                                         "exec", c.sql},
            "none"));
        kill_on_exit victim_left{victim.pid};
        const std::string sessions = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + tag + "'";
        ASSERT_TRUE(eventually([&] {
            return direct_value("qm_pg", sessions + " AND state = 'active' AND " + c.wait) == "1";
        })) << "the call never waited";
        std::vector<pid_t> serving = qmtest::children_of(server);
        ASSERT_EQ(serving.size(), 1u);
        const pid_t child = serving[0];

        ASSERT_EQ(::kill(victim.pid, SIGKILL), 0);
        qmtest::finish_piped(victim, bound_seconds);
        victim_left.pid = -1;
        EXPECT_TRUE(eventually([&] { return qmtest::children_of(server).empty(); }, 10))
            << "the serving process is still there";
        EXPECT_TRUE(eventually([&] { return direct_value("qm_pg", sessions) == "0"; }, 10))
            << "the database still has the session";
        EXPECT_EQ(direct_value("qm_pg", "SELECT count(*) FROM e2e_watch_rows WHERE tag = '" + tag + "'"), "0")
            << "the client's transaction was rolled back";
        const std::string start_log = qmtest::read_file("/tmp/qmlogs/qmkivstart.log_" + std::to_string(server));
        EXPECT_EQ(start_log.find("Child " + std::to_string(child) + " did not exit normally"), std::string::npos)
            << start_log;
        EXPECT_TRUE(eventually([&] {
            return qmtest::read_file(audit_file).find("DISCONNECT 127.0.0.1") != std::string::npos;
        })) << qmtest::read_file(audit_file);
        EXPECT_TRUE(holder.exec("UPDATE e2e_watch_lock SET n = n WHERE id = 1")) << "the holder's session is intact";
        stop_listener(server);
        listener_left.pid = -1;
    }
}

namespace {

// A database server that takes connections and never answers: a driver's
// connect to it waits for as long as the driver lets it.
struct silent_database {
    int listening = -1;
    int accepted = -1;
    int port = 0;
    silent_database()
    {
        listening = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listening >= 0 && ::bind(listening, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::listen(listening, 1) == 0 && ::getsockname(listening, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~silent_database()
    {
        for (const int fd : {accepted, listening})
            if (fd >= 0)
                ::close(fd);
    }
    // True once a driver has connected and sent its first bytes.
    bool greeted(int seconds)
    {
        pollfd p{listening, POLLIN, 0};
        if (::poll(&p, 1, seconds * 1000) != 1)
            return false;
        accepted = ::accept(listening, nullptr, nullptr);
        pollfd q{accepted, POLLIN, 0};
        char first[512];
        return accepted >= 0 && ::poll(&q, 1, seconds * 1000) == 1 && ::read(accepted, first, sizeof first) > 0;
    }
    // True when the driver's connection has been closed by then.
    bool closed_by_driver(int seconds)
    {
        pollfd p{accepted, POLLIN, 0};
        char byte;
        return ::poll(&p, 1, seconds * 1000) == 1 && ::read(accepted, &byte, 1) == 0;
    }
};

}  // namespace

// A client killed during a driver call that cannot be cancelled (a connect
// to a database that never answers: no statement to cancel): after the
// grace its serving process ends within 10 s, normally, its audit line
// written by the listener of standalone or by the process itself under
// tcpip_listen, and its database connection closed.
TEST_F(OdbcEndToEnd, AClientKilledDuringACallThatCannotBeCancelledEndsItsServingProcess)
{
    qmtest::write_settings("Flags=0x8045\nLogging=0x800\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
    for (const bool standalone : {true, false}) {
        SCOPED_TRACE(standalone ? "standalone" : "tcpip_listen");
        ::unlink(audit_file);
        silent_database database;
        ASSERT_NE(database.port, 0);
        qmtest::spawn_args how;
        how.argv = {qmtest::server_program(), standalone ? "standalone" : "tcpip_listen", std::to_string(port)};
        how.env = {"ASAN_OPTIONS=detect_leaks=0"};
        const pid_t server = qmtest::spawn(how);
        kill_on_exit server_left{server};
        qmtest::piped_process victim = qmtest::spawn_piped(client_args(
            connect_steps("nobody", "DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" +
                                        std::to_string(database.port) + ";Database=qmtest;Username=qmtest"),
            "none"));
        kill_on_exit victim_left{victim.pid};
        ASSERT_TRUE(database.greeted(bound_seconds)) << "the driver never connected";
        pid_t serving = server;
        if (standalone) {
            std::vector<pid_t> children;
            ASSERT_TRUE(eventually([&] { return (children = qmtest::children_of(server)).size() == 1; }));
            serving = children[0];
        }

        ASSERT_EQ(::kill(victim.pid, SIGKILL), 0);
        qmtest::finish_piped(victim, bound_seconds);
        victim_left.pid = -1;
        if (standalone) {
            EXPECT_TRUE(eventually([&] { return qmtest::children_of(server).empty(); }, 10))
                << "the serving process is still there";
            const std::string start_log = "/tmp/qmlogs/qmkivstart.log_" + std::to_string(server);
            EXPECT_EQ(qmtest::read_file(start_log).find("Child " + std::to_string(serving) + " did not exit"),
                      std::string::npos)
                << qmtest::read_file(start_log);
        } else {
            EXPECT_EQ(qmtest::wait_exit(server, 10), 0) << "the serving process did not end in order";
            server_left.pid = -1;
        }
        EXPECT_TRUE(database.closed_by_driver(bound_seconds)) << "the database connection is still open";
        EXPECT_TRUE(eventually([&] { return qmtest::read_file(audit_file).find(" DISCONNECT ") != std::string::npos; }))
            << qmtest::read_file(audit_file);
        if (standalone) {
            stop_listener(server);
            server_left.pid = -1;
        }
    }
}

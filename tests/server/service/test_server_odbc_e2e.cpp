// The ODBC service end to end, in the sandbox: the real program started with
// the method standalone (the listener forks one serving process per
// connection), served by a test client over TCP through the generated client
// stubs. The answers that travel must equal the driver
// manager's own on this machine; a refused data source and failed connects
// travel as diagnostics.
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr char log_dir[] = "/tmp/qmlogs";
constexpr int port = 9410;

std::string e2e_client()
{
    return std::string(std::getenv("QM_BINARY_DIR")) + "/tests/server/service/odbc_e2e_client";
}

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
    for (const SQLSMALLINT type : {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_NAME, SQL_IDENTIFIER_QUOTE_CHAR}) {
        char value[512] = {};
        const SQLRETURN r = SQLGetInfo(dbc, type, value, sizeof value, nullptr);
        out << "info " << type << " result=" << r << " text=" << value << "\n";
    }
    for (const SQLSMALLINT type : {SQL_GETDATA_EXTENSIONS, SQL_DEFAULT_TXN_ISOLATION}) {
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

// The first column of the first row of a query run directly, as text.
std::string direct_value(const char *dsn, const std::string &query)
{
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string text = std::string("DSN=") + dsn;
    std::string value = "direct connect failed";
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                       SQL_DRIVER_NOPROMPT))) {
        char buffer[256] = {};
        SQLLEN length = 0;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        value = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)query.c_str(), SQL_NTS)) &&
                        SQL_SUCCEEDED(SQLFetch(stmt)) &&
                        SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length))
                    ? buffer
                    : "query failed";
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return value;
}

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
    // One listener for one client run; stopped by SIGTERM once the client
    // has left, which ends it with status 5.
    std::string client(const std::string &connection_string, const std::string &user = "nobody",
                       const std::string &password = "none", const std::vector<std::string> &sql = {},
                       const std::vector<std::string> &client_env = {})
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
        std::vector<std::string> argv = {e2e_client(), "127.0.0.1", std::to_string(port), user, connection_string};
        argv.insert(argv.end(), sql.begin(), sql.end());
        std::vector<std::string> env = {"RAW_CLIENT_PASSWORD=" + password};
        env.insert(env.end(), client_env.begin(), client_env.end());
        const qmtest::run_result r = qmtest::run(argv, env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ::kill(server, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(server, 30), 5) << qmtest::read_file("/tmp/qmlogs/server.err");
        return r.out;
    }
};

}  // namespace

TEST_F(OdbcEndToEnd, InformationAndFunctionsOverTheWireEqualTheDriverManagersAnswers)
{
    for (const char *dsn : {"qm_sqlite", "qm_pg"}) {
        const std::string out = client(std::string("DSN=") + dsn);
        EXPECT_NE(out.find("logon result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("connect result=0 "), std::string::npos) << out;
        EXPECT_NE(out.find(" allx=1\n"), std::string::npos) << "the completed string's text travelled: " << out;
        EXPECT_EQ(lines_with(out, {"info ", "integer ", "functions "}), direct_answers(dsn)) << dsn;
        EXPECT_NE(out.find("endtran result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("disconnect result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("free result=0 0\n"), std::string::npos) << out;
    }
    const std::string pg = client("DSN=qm_pg");
    EXPECT_NE(pg.find("autocommit set=0 get=0 value=0\n"), std::string::npos) << pg;
}

TEST_F(OdbcEndToEnd, RefusedDataSourceAndFailedConnectsTravelAsDiagnostics)
{
    const std::string refused = client("DSN=qm_refused;PWD=hidden");
    EXPECT_NE(refused.find("connect result=-1 length=0"), std::string::npos) << refused;
    EXPECT_NE(refused.find("diag 1 HY000 6 [Quillmar ODBC (Server)]General error: "), std::string::npos) << refused;
    EXPECT_EQ(refused.find("hidden"), std::string::npos);
    const std::string audit = qmtest::read_file("/tmp/qmlogs/qmkiv_access.log");
    EXPECT_NE(audit.find("REFUSED_BY_DSN_RULE qm_refused(nobody)"), std::string::npos) << audit;

    const std::string bad_password = client("DSN=qm_pg;PWD=certainly-wrong");
    EXPECT_NE(bad_password.find("connect result=-1"), std::string::npos) << bad_password;
    EXPECT_NE(bad_password.find("diag 1 08"), std::string::npos) << bad_password;
    EXPECT_EQ(bad_password.find("Quillmar"), std::string::npos) << "only the driver's records: " << bad_password;
    const std::string bad_path = client("DRIVER=SQLite3;Database=/nonexistent/dir/x.sqlite");
    EXPECT_NE(bad_path.find("connect result=-1"), std::string::npos) << bad_path;
    EXPECT_NE(bad_path.find("diag 1 "), std::string::npos) << bad_path;
    // Nothing the server wrote holds a password.
    for (const char *file : {"/tmp/qmlogs/qmkiv_access.log", "/tmp/qmlogs/server.err"}) {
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
        const std::string out = client(c.text);
        EXPECT_NE(out.find("logon result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("connect result=-1 length=0"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("diag 1 HY000 6 [Quillmar ODBC (Server)]General error: Client (127.0.0.1,nobody) ") +
                           c.refusal),
                  std::string::npos)
            << out;
    }
    const std::string traced = client("DSN=qm_sqlite", "nobody", "none", {"SELECT 1"},
                                      {"E2E_TRACEFILE=/tmp/qmlogs/e2e_trace.log"});
    EXPECT_NE(traced.find("connect result=0 "), std::string::npos) << traced;
    for (const char *line : {"tracefile result=-1\n", "trace result=-1\n", "translate result=-1\n"})
        EXPECT_NE(traced.find(line), std::string::npos) << traced;
    for (const char *file : {"/tmp/qmlogs/e2e_lib.sqlite", "/tmp/qmlogs/e2e.dsn", "/tmp/qmlogs/e2e_saved.dsn",
                             "/tmp/qmlogs/e2e_trace.log", "/tmp/sql.log"})
        EXPECT_NE(::access(file, F_OK), 0) << file << " was made";
    const std::string audit = qmtest::read_file("/tmp/qmlogs/qmkiv_access.log");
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
            client(std::string("DSN=") + dsn, "qmtest1", "secret1",
                   {"CREATE TABLE IF NOT EXISTS e2e_logon_rows (who VARCHAR(20), tag INTEGER)",
                    "INSERT INTO e2e_logon_rows VALUES ('qmtest1', " + tag + ")"});
        EXPECT_NE(out.find("logon result=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("connect result=0 "), std::string::npos) << dsn << ": " << out;
        EXPECT_EQ(out.find("exec result=-1"), std::string::npos) << dsn << ": " << out;
        EXPECT_NE(out.find("endtran result=0\n"), std::string::npos) << out;
        EXPECT_EQ(direct_value(dsn, "SELECT who FROM e2e_logon_rows WHERE tag = " + tag), "qmtest1") << dsn;
    }
}

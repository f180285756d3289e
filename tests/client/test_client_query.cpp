// Queries through the bridge as applications run them: unixODBC loads the
// driver from the test cluster's files, the program runs standalone on the
// sandbox's loopback, and SQLite and PostgreSQL stand behind it. isql (as
// an ODBC 2 application, and with -3) and a pyodbc script must see what they
// see on the same data source directly; a server's error is shown once, and
// a fetch warning counts once.
#include <sql.h>
#include <sqlext.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dm_program.h"
#include "server_process_util.h"

namespace {

constexpr int port = 8888;  // the cluster's bridge DSNs name it
constexpr int bound_seconds = 30;

// Two DSNs over the same data: direct opens the database's own driver and gives the expected
// result, bridge must reproduce it. The kind is handed to the script as its second argument, so
// the script has to accept each value listed in sources.
struct source {
    const char *direct;
    const char *bridge;
    const char *kind;  // of the pyodbc script
};
constexpr source sources[] = {{"qm_sqlite", "qm_bridge_sqlite", "sqlite"}, {"qm_pg", "qm_bridge_pg", "pg"}};

// The typed fixture: integers, decimals, text with non-ASCII characters,
// dates, timestamps and NULLs in every column but the key.
const char *const fixture[] = {
    "DROP TABLE IF EXISTS q_typed",
    "CREATE TABLE q_typed (id INTEGER, amount DECIMAL(10,2), label VARCHAR(40), day DATE, moment TIMESTAMP)",
    "INSERT INTO q_typed VALUES (1, 1234.56, 'Grüße aus Köln', '2024-02-29', '2024-02-29 13:45:10')",
    "INSERT INTO q_typed VALUES (2, -0.50, '東京 – ½ €', '1999-12-31', '2000-01-01 00:00:00')",
    "INSERT INTO q_typed VALUES (3, NULL, NULL, NULL, NULL)",
};
// The order is fixed because whole outputs of two runs are compared as text; without ORDER BY the
// rows could come in a different order and fail the comparison.
constexpr char query[] = "SELECT id, amount, label, day, moment FROM q_typed ORDER BY id";

// The search resumes one character after each hit, not after the whole match, so overlapping
// matches count too: "aa" in "aaa" gives 2. The texts searched for here cannot overlap themselves.
std::size_t count_of(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The listener and the fixture table are set up once and shared by the whole suite. A test that
// changed q_typed would therefore change what later tests read, and the comparison of direct and
// bridge results rests on both seeing the same rows.
class ClientQuery : public ::testing::Test {
protected:
    // The steps depend on their order: the settings are in place before the program starts, and
    // the port is awaited before any test connects. The fixture is loaded through the direct DSNs,
    // so a broken bridge cannot spoil the expected data.
    static void SetUpTestSuite()
    {
        // Without the cluster nothing is started and listener stays -1; SetUp then skips each test
        // before it reaches the check on listener.
        if (!std::getenv("QM_PG_DIR"))
            return;
        // MultiProcess, HTTP off, AllowDSNBrowse; the logon is checked
        // against the sandbox's users.
        qmtest::write_settings("Flags=0x8004\nLogDir=/tmp\nTimeout=60\n");
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        s.env = {"ASAN_OPTIONS=detect_leaks=0"};
        listener = qmtest::spawn(s);
        qmtest::wait_listening(port, 10);
        // Each statement goes to both sources before the next one is taken, so they end with the
        // same rows. The leading DROP lets the suite run again on a cluster that still holds the
        // table from an earlier run.
        for (const char *const *sql = fixture; sql != std::end(fixture); ++sql)
            for (const source &src : sources)
                direct_exec(src.direct, *sql);
    }
    static void TearDownTestSuite()
    {
        // The guard matters because kill with a pid of -1 would signal every process this user may
        // signal, not just a missing listener.
        if (listener > 0) {
            ::kill(listener, SIGTERM);
            qmtest::wait_exit(listener, bound_seconds);
        }
        qmtest::remove_settings();
    }
    void SetUp() override
    {
        if (!std::getenv("QM_PG_DIR"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        // A fatal failure in SetUp keeps the test body from running, so a listener that did not
        // start is reported here rather than as a string of connection errors.
        ASSERT_GT(listener, 0);
    }

    // One statement on a data source through the driver manager.
    static void direct_exec(const char *dsn, const char *sql)
    {
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)))
            << dsn;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        // This is an EXPECT so that a refused statement still reaches the cleanup below. No commit
        // is needed: an ODBC connection starts in autocommit mode, so the change is already
        // visible to connections opened later.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS))) << dsn << ": " << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // The connection has to be closed before its handle is freed, and the environment goes
        // last because it owns the connection.
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    static pid_t listener;
};

pid_t ClientQuery::listener = -1;

TEST_F(ClientQuery, IsqlPrintsTheTypedRowsAsTheDataSourceDoes)
{
    for (const source &src : sources) {
        // Each source is run twice, without and with -3. The flag lists hold two and three
        // entries, which is how the label below knows when to add " -3".
        for (const std::vector<std::string> &flags : {std::vector<std::string>{"-v", "-b"},
                                                      std::vector<std::string>{"-3", "-v", "-b"}}) {
            std::vector<std::string> direct = {"/usr/bin/isql"}, bridge = {"/usr/bin/isql"};
            direct.insert(direct.end(), flags.begin(), flags.end());
            bridge.insert(bridge.end(), flags.begin(), flags.end());
            direct.push_back(src.direct);
            bridge.push_back(src.bridge);
            // isql takes its statements from standard input, one to a line, so the query needs the
            // closing newline.
            const qmtest::run_result want = qmtest::run_with_input(direct, std::string(query) + "\n");
            const qmtest::run_result got = qmtest::run_with_input(bridge, std::string(query) + "\n");
            const std::string shown = std::string(src.bridge) + (flags.size() == 3 ? " -3" : "");
            // The direct output is checked for real data first. Otherwise two runs that failed in
            // the same way would compare equal and the test would pass without having read a row.
            ASSERT_NE(want.out.find("Köln"), std::string::npos) << want.out;
            EXPECT_EQ(got.status, 0) << shown << "\n" << got.out;
            EXPECT_EQ(got.out, want.out) << shown;
            EXPECT_NE(got.out.find("3 rows fetched"), std::string::npos) << shown << "\n" << got.out;
        }
    }
}

TEST_F(ClientQuery, PyodbcReadsTypedValuesBackAndCommits)
{
    const std::string script = std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/pyodbc_query.py";
    // The import is tried alone so that a missing module is reported as such and not mistaken for
    // a failure of the bridge.
    const qmtest::run_result probe = qmtest::run_with_input({"/usr/bin/python3", "-c", "import pyodbc"}, "");
    ASSERT_EQ(probe.status, 0) << "python3-pyodbc is missing (scripts/install-deps.sh): " << probe.out;
    for (const source &src : sources) {
        // The direct DSN comes first: if the script itself is at fault, it fails there too, and
        // the bridge is not to blame.
        for (const char *dsn : {src.direct, src.bridge}) {
            const qmtest::run_result r = qmtest::run_with_input({"/usr/bin/python3", script, dsn, src.kind}, "");
            EXPECT_EQ(r.status, 0) << dsn << ":\n" << r.out;
            EXPECT_EQ(r.out, "ok\n") << dsn;
        }
    }
}

TEST_F(ClientQuery, ServerSyntaxErrorShowsOnceWithItsState)
{
    const qmtest::run_result want = qmtest::run_with_input({"/usr/bin/isql", "-v", "-b", "qm_pg"}, "SELEC oops\n");
    const qmtest::run_result got = qmtest::run_with_input({"/usr/bin/isql", "-v", "-b", "qm_bridge_pg"}, "SELEC oops\n");
    // The counts are needed besides the comparison with the direct output, which alone would
    // accept an error shown twice on both sides.
    EXPECT_EQ(count_of(got.out, "[42601]"), 1u) << got.out;
    EXPECT_EQ(count_of(got.out, "syntax error at or near \"SELEC\""), 1u) << got.out;
    EXPECT_EQ(got.out, want.out);

    const std::string script = std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/pyodbc_query.py";
    const qmtest::run_result py_want = qmtest::run_with_input({"/usr/bin/python3", script, "qm_pg", "syntax"}, "");
    const qmtest::run_result py_got = qmtest::run_with_input({"/usr/bin/python3", script, "qm_bridge_pg", "syntax"}, "");
    EXPECT_EQ(count_of(py_got.out, "42601"), 2u) << py_got.out;  // the state, and the message's own prefix
    EXPECT_EQ(count_of(py_got.out, "syntax error at or near \"SELEC\""), 1u) << py_got.out;
    EXPECT_EQ(py_got.out, py_want.out);
}

// A value cut into a bound CHAR(3) buffer: the fetch's 01004, one record.
TEST_F(ClientQuery, FetchWarningCountsOnce)
{
    // The direct source runs through the same checks, which shows that the single record is the
    // data source's own behaviour and that the bridge neither drops nor doubles it.
    for (const char *dsn : {"qm_sqlite", "qm_bridge_sqlite"}) {
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)));
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR *)"SELECT label FROM q_typed WHERE id = 1", SQL_NTS), SQL_SUCCESS);
        // Three bytes hold two characters and the terminator, so 'Grüße aus Köln' becomes "Gr".
        // The cut falls just before the first non-ASCII character, so no multi-byte sequence is
        // split and the expected text does not depend on the encoding.
        char cut[3] = {};
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, cut, sizeof cut, &indicator), SQL_SUCCESS) << dsn;
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << dsn;
        EXPECT_EQ(std::string(cut), "Gr") << dsn;
        SQLINTEGER number = -1;
        // Record number 0 addresses the header, whose SQL_DIAG_NUMBER field tells how many records
        // follow. Asking for record 2 below checks the same fact from the other side.
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(number, 1) << dsn;
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(state), "01004") << dsn;
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, message, sizeof message, &length),
                  SQL_NO_DATA)
            << dsn;
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

}  // namespace

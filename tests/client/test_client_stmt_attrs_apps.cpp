// Applications that put a query timeout on their statements, through
// unixODBC on the bridge DSNs with IGNORESTMTATTRS=0 (the client swallows
// SQL_ATTR_QUERY_TIMEOUT, attribute 0), beside the data sources directly:
// pyodbc with cnxn.timeout and DBD::ODBC with odbc_query_timeout run their
// statements, parameter inserts among them, with the same output. The
// program runs standalone with the client's RPC trace of calls and their
// values on, in which each sql_set_stmt_attr_integer shows the attribute
// as the first 32-bit value pushed after the statement handle: the
// ignoring DSN sends no attribute 0, while the same run on the plain bridge
// DSN does.
#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "rpc_trace_count.h"

namespace {

// One program on one data source: directly, through the bridge as it is,
// and through the bridge that ignores the query timeout.
struct app_run {
    const char *direct;
    const char *plain;
    const char *ignoring;
    const char *what;
    const char *interpreter;
    const char *script;
    const char *printed;  // its whole output
};

// pyodbc's cnxn.timeout first sets SQL_ATTR_CONNECTION_TIMEOUT on the
// connection, which PostgreSQL's driver refuses (directly as through the
// bridge), and only then gives its cursors the query timeout: pyodbc runs
// on SQLite alone.
constexpr const char *pyodbc_rows = "1 alpha\n2 beta\n3 gamma\n4 None\nrows 4\ntimeout 30\n";
constexpr const char *dbd_rows = "1 alpha\n2 beta\n3 gamma\n4 NULL\nrows 4\ntimeout 30\n";
constexpr app_run runs[] = {
    {"qm_sqlite", "qm_bridge_sqlite", "qm_bridge_sqlite_attrs", "pyodbc with cnxn.timeout", "/usr/bin/python3",
     "attrs_timeout.py", pyodbc_rows},
    {"qm_sqlite", "qm_bridge_sqlite", "qm_bridge_sqlite_attrs", "DBD::ODBC with odbc_query_timeout", "/usr/bin/perl",
     "attrs_timeout.pl", dbd_rows},
    {"qm_pg", "qm_bridge_pg", "qm_bridge_pg_attrs", "DBD::ODBC with odbc_query_timeout", "/usr/bin/perl",
     "attrs_timeout.pl", dbd_rows},
};

const std::vector<std::string> fixture = {
    "DROP TABLE IF EXISTS sa_timeout",
    "CREATE TABLE sa_timeout (id INTEGER, label VARCHAR(20))",
    "INSERT INTO sa_timeout VALUES (1, 'alpha')",
    "INSERT INTO sa_timeout VALUES (2, 'beta')",
};

constexpr long NOT_TRACED = LONG_MIN;

// The attribute of every sql_set_stmt_attr_integer in the client's trace
// from `from` bytes on (NOT_TRACED where the call's values are missing).
std::vector<long> attributes_set(std::size_t from)
{
    const std::string log = qmtest::read_file(kiv_paths::rpc_trace);
    const std::string call = "Calling function: sql_set_stmt_attr_integer\n";
    std::vector<long> found;
    for (std::size_t at = log.find(call, from); at != std::string::npos; at = log.find(call, at + 1)) {
        const std::size_t next = log.find("Calling function: ", at + call.size());
        const std::size_t handle = log.find("pushing pointer ", at);
        const std::size_t value = log.find("pushing int32 ", at);
        if (handle > next || value > next || value < handle) {
            found.push_back(NOT_TRACED);
            continue;
        }
        found.push_back(std::strtol(log.c_str() + log.find(" : ", value) + 3, nullptr, 10));
    }
    return found;
}

long count_of(const std::vector<long> &v, long x)
{
    long n = 0;
    for (long e : v)
        n += e == x;
    return n;
}

class StmtAttrsApps : public qmtest::bridge_suite<StmtAttrsApps> {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("QM_PG_DIR"))
            listener = new qmtest::bridge_listener("Flags=0x8004\nLogDir=/tmp\nTimeout=60\n", "ca");
    }
};

TEST_F(StmtAttrsApps, AnIgnoredQueryTimeoutNeverReachesTheServerAndTheQueriesRun)
{
    const std::string dir = std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/";
    for (const app_run &r : runs) {
        SCOPED_TRACE(std::string(r.ignoring) + ": " + r.what);
        qmtest::compare_run run;
        run.argv = {r.interpreter, dir + r.script, "{dsn}"};
        run.fixture = fixture;
        std::size_t mark = qmtest::rpc_trace_mark();
        const qmtest::compare_result got = qmtest::expect_same_output(r.direct, r.ignoring, run);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, r.printed) << "the queries ran";
        std::vector<long> sent = attributes_set(mark);
        EXPECT_EQ(count_of(sent, SQL_ATTR_QUERY_TIMEOUT), 0);
        EXPECT_EQ(count_of(sent, NOT_TRACED), 0);

        // The same run on the bridge as it is sends the timeout.
        mark = qmtest::rpc_trace_mark();
        const qmtest::compare_result plain = qmtest::run_against(r.plain, r.direct, run);
        EXPECT_EQ(plain.out, r.printed);
        sent = attributes_set(mark);
        EXPECT_GE(count_of(sent, SQL_ATTR_QUERY_TIMEOUT), 1);
        EXPECT_EQ(count_of(sent, NOT_TRACED), 0);
    }
}

}  // namespace

// Diagnostics in one numbering through the applications: isql, pyodbc,
// DBD::ODBC and PHP (an ODBC 2 application) run against the cluster's data
// sources directly and through the bridge (unixODBC loads the driver, the
// program runs standalone on the sandbox's loopback), each run on a fresh
// fixture, the outputs compared with the path's bracketed prefixes dropped.
//
// A table of failures (diag/failures.txt) gives each application's states,
// natives and texts, and its warnings counted; the PHP program exercises the
// ODBC 2 calls PHP makes. The bridge's own failures (a target data source
// that does not exist, a refused logon, a serving process killed) have no
// direct counterpart: each application must show the records the bridge
// gives them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "dm_program.h"
#include "server_process_util.h"

namespace {

constexpr int bound_seconds = 60;

std::string diag_dir()
{
    return std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/diag/";
}

bool instrumented()
{
    return std::getenv("QM_SANITIZER_PRELOAD") != nullptr;
}

// PHP opens its extensions with RTLD_DEEPBIND, which the sanitizer runtime
// an instrumented driver needs refuses: PHP runs only with a plain driver.
bool skip_php(const char *what)
{
    if (!instrumented())
        return false;
    std::printf("%s: PHP not run with an instrumented driver\n", what);
    return true;
}

struct data_source {
    const char *direct;
    const char *bridge;
    std::vector<std::string> failures_fixture;
};

const std::vector<std::string> rows_table = {
    "DROP TABLE IF EXISTS d2_rows", "CREATE TABLE d2_rows (id INTEGER PRIMARY KEY, label VARCHAR(20), note TEXT)",
    "INSERT INTO d2_rows VALUES (1, 'alphabet', 'a long note of text')"};

std::vector<data_source> data_sources()
{
    std::vector<std::string> pg = rows_table;
    pg.push_back("CREATE OR REPLACE FUNCTION d2_notice(n int) RETURNS int AS $$ BEGIN RAISE NOTICE 'noticed %', n; "
                 "RETURN n; END $$ LANGUAGE plpgsql");
    return {{"qm_sqlite", "qm_bridge_sqlite", rows_table}, {"qm_pg", "qm_bridge_pg", pg}};
}

struct failure_case {
    std::string name, sql, how;
};

std::vector<failure_case> failure_cases()
{
    std::vector<failure_case> cases;
    std::istringstream in(qmtest::read_file(diag_dir() + "failures.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t a = line.find('|'), b = line.find('|', a + 1);
        cases.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return cases;
}

// isql's input for the table: a parameter becomes the literal 1, and a
// statement run twice is given twice.
std::string isql_input()
{
    std::string input;
    for (const failure_case &c : failure_cases()) {
        std::string sql = c.sql;
        const std::size_t mark = sql.find('?');
        if (mark != std::string::npos)
            sql.replace(mark, 1, "1");
        for (int i = 0; i < (c.how == "param" ? 2 : 1); ++i)
            input += sql + "\n";
    }
    return input;
}

// isql -v prints a record as "[STATE]text": the state is kept apart, so that
// dropping the path's prefixes ("[S1000][SQLite]") does not take it too.
std::vector<std::string> isql_keeping_states()
{
    return {"/bin/sh", "-c", "/usr/bin/isql -v -b {dsn} 2>&1 | sed -E 's/^\\[([0-9A-Z]{5})\\]/state \\1: /'"};
}

// PHP is an ODBC 2 application: through the bridge its direct executions
// are a prepare and an execute on the server (MAPEXECDIRECT, on by default),
// and psqlODBC's text of a statement it cannot parse names the step, the
// prepare. The step's name is the one difference kept out of the comparison.
std::vector<std::string> php(const std::string &script)
{
    return {"/bin/sh", "-c",
            "/usr/bin/php " + diag_dir() + script +
                " {dsn} 2>&1 | sed 's/^Error while preparing parameters/Error while executing the query/'"};
}

// Starts a program with its standard error in a file of its own.
struct captured {
    qmtest::piped_process p;
    std::string err_name;
};

captured start(qmtest::spawn_args s)
{
    char name[] = "/tmp/qmtest-err-XXXXXX";
    s.err = ::mkstemp(name);
    captured c{qmtest::spawn_piped(s), name};
    ::close(s.err);
    return c;
}

// Reads the program's output to its end and waits for it: its output, then
// its standard error.
std::string finish(captured &c, std::string out = "")
{
    if (c.p.in >= 0)
        ::close(c.p.in);
    qmtest::read_more_until(c.p.out, out, "", bound_seconds);
    ::close(c.p.out);
    const int status = qmtest::wait_exit(c.p.pid, bound_seconds);
    const std::string err = qmtest::read_file(c.err_name);
    ::unlink(c.err_name.c_str());
    return out + err + (status == 0 ? "" : "(exit " + std::to_string(status) + ")\n");
}

class ClientDiagApps : public qmtest::bridge_suite<ClientDiagApps> {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("QM_PG_DIR"))
            listener = new qmtest::bridge_listener;
    }
};

// ---- the failure table -----------------------------------------------------------

TEST_F(ClientDiagApps, EachApplicationShowsTheFailuresAsDirectly)
{
    const struct {
        const char *name;
        std::vector<std::string> argv;
        std::string input;
        bool shows_warnings;
    } applications[] = {
        {"isql -v", isql_keeping_states(), isql_input(), true},
        {"pyodbc", {"/usr/bin/python3", diag_dir() + "failures.py", "{dsn}"}, "", true},
        {"DBD::ODBC", {"/usr/bin/perl", diag_dir() + "failures.pl", "{dsn}"}, "", false},
        {"PHP", php("failures.php"), "", false},
    };
    for (const data_source &d : data_sources()) {
        for (const auto &a : applications) {
            SCOPED_TRACE(std::string(a.name) + " on " + d.bridge);
            if (std::string(a.name) == "PHP" && skip_php(a.name))
                continue;
            qmtest::compare_run r;
            r.argv = a.argv;
            r.input = a.input;
            r.fixture = d.failures_fixture;
            r.seconds = bound_seconds;
            const qmtest::compare_result got = qmtest::expect_same_output(d.direct, d.bridge, r);
            // The table ran to its end; isql and pyodbc show warnings (the
            // notice twice, once each time).
            if (std::string(d.direct) == "qm_pg") {
                EXPECT_NE(got.out.find("22003"), std::string::npos) << got.out;
                if (a.shows_warnings) {
                    EXPECT_NE(got.out.find("noticed 1"), std::string::npos) << got.out;
                }
            }
        }
    }
}

// ---- PHP: an ODBC 2 application ------------------------------------------------------

const std::vector<std::string> app_table = {
    "DROP TABLE IF EXISTS o2_app",
    "CREATE TABLE o2_app (id INTEGER PRIMARY KEY, label VARCHAR(20), amount NUMERIC(10,2))",
    "INSERT INTO o2_app VALUES (1, 'one', 1.25)",
    "INSERT INTO o2_app VALUES (2, 'two', 20.50)",
    "INSERT INTO o2_app VALUES (3, 'three', NULL)",
    "INSERT INTO o2_app VALUES (4, 'four', 4000.00)",
};

TEST_F(ClientDiagApps, APhpOdbcProgramPrintsWhatItPrintsDirectly)
{
    if (skip_php("the PHP odbc program"))
        return;
    for (const data_source &d : data_sources()) {
        SCOPED_TRACE(d.bridge);
        qmtest::compare_run r;
        r.argv = php("odbc_app.php");
        r.fixture = app_table;
        r.seconds = bound_seconds;
        const qmtest::compare_result got = qmtest::expect_same_output(d.direct, d.bridge, r);
        EXPECT_NE(got.out.find("row 3: 3 three"), std::string::npos) << got.out;
        EXPECT_NE(got.out.find("rows 4\nautocommit 1\nrows 5\n"), std::string::npos) << got.out;
    }
}

void add_once(std::vector<std::string> &names, const std::string &name)
{
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// The calls the driver received: its log's entry lines, "SQLxxx(" at a
// line's start.
std::vector<std::string> driver_entries(const std::string &log)
{
    static const std::regex entry(R"(^(SQL\w+)\()");
    std::vector<std::string> names;
    std::istringstream in(log);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, entry))
            add_once(names, m[1].str());
    return names;
}

// The calls the application made on unixODBC: its trace's entries, each a
// header naming the driver manager's source file of the call
// ("[ODBC][pid][time][SQLExecDirect.c][line]") followed by "Entry:".
std::vector<std::string> driver_manager_entries(const std::string &trace)
{
    static const std::regex header(R"(^\[ODBC\]\[[^\]]*\]\[[^\]]*\]\[(\w+)\.c\])");
    std::vector<std::string> names;
    std::istringstream in(trace);
    std::string line, last;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, header))
            last = m[1].str();
        else if (line == "\t\tEntry:" && last.rfind("SQL", 0) == 0)
            add_once(names, last);
    }
    return names;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string s;
    for (const std::string &n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

// The PHP program once more through the bridge with unixODBC's trace and
// the driver's log on (files of this run's own): which of the ODBC 2 calls
// PHP makes reach the driver's exports, and which the driver manager maps
// onto ODBC 3 ones. Printed for the record; the program must run as before.
TEST_F(ClientDiagApps, WhichOdbc2CallsOfPhpReachTheDriver)
{
    if (skip_php("the PHP trace run"))
        return;
    const std::string sys = "/tmp/qm-diag-sys", dm_trace = "/tmp/qm-diag-dm.log",
                      client_log = "/tmp/qm-diag-client.log", ini = "/tmp/qm-diag-odbc.ini";
    ::mkdir(sys.c_str(), 0755);
    std::ofstream(sys + "/odbcinst.ini")
        << qmtest::read_file(std::string(std::getenv("ODBCSYSINI")) + "/odbcinst.ini")
        << "\n[ODBC]\nTrace = Yes\nTraceFile = " << dm_trace << "\n";
    std::string odbc_ini = qmtest::read_file(std::getenv("ODBCINI"));
    const std::size_t section = odbc_ini.find("[ODBC]\n");
    ASSERT_NE(section, std::string::npos);
    odbc_ini.insert(section + 7, "Trace = 1\nTraceFile = " + client_log + "\n");
    std::ofstream(ini) << odbc_ini;

    EXPECT_EQ(qmtest::run_sql("qm_sqlite", app_table), "");
    qmtest::spawn_args s;
    s.argv = {"/usr/bin/php", diag_dir() + "odbc_app.php", "qm_bridge_sqlite"};
    s.env = {"ODBCINI=" + ini, "ODBCSYSINI=" + sys};
    captured c = start(s);
    const std::string out = finish(c);
    EXPECT_NE(out.find("rows 4\nautocommit 1\nrows 5\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("(exit"), std::string::npos) << out;

    // unixODBC's trace names a call by its source file: SQLAllocEnv and
    // SQLFreeEnv, for one, appear as SQLAllocHandle and SQLFreeHandle.
    const std::vector<std::string> called = driver_manager_entries(qmtest::read_file(dm_trace));
    const std::vector<std::string> reached = driver_entries(qmtest::read_file(client_log));
    static const std::set<std::string> odbc2 = {
        "SQLAllocEnv",      "SQLAllocConnect",  "SQLAllocStmt",     "SQLFreeEnv",          "SQLFreeConnect",
        "SQLSetConnectOption", "SQLGetConnectOption", "SQLSetStmtOption", "SQLGetStmtOption", "SQLParamOptions",
        "SQLSetScrollOptions", "SQLTransact",   "SQLColAttributes", "SQLError",            "SQLExtendedFetch"};
    std::vector<std::string> called2, reached2, mapped;
    for (const std::string &n : called)
        if (odbc2.count(n)) {
            called2.push_back(n);
            if (std::find(reached.begin(), reached.end(), n) == reached.end())
                mapped.push_back(n);
        }
    for (const std::string &n : reached)
        if (odbc2.count(n))
            reached2.push_back(n);
    std::printf("PHP's ODBC 2 calls (unixODBC's trace): %s\n", joined(called2).c_str());
    std::printf("ODBC 2 calls that reached the driver: %s\n", joined(reached2).c_str());
    std::printf("ODBC 2 calls unixODBC answered with other calls: %s\n", joined(mapped).c_str());
    std::printf("PHP's calls (unixODBC's trace): %s\n", joined(called).c_str());
    std::printf("every call that reached the driver: %s\n", joined(reached).c_str());
    EXPECT_FALSE(called2.empty()) << "no trace from unixODBC";
    EXPECT_FALSE(reached.empty()) << "no log from the driver";
}

// ---- the bridge's own failures ----------------------------------------------------------

enum class application { isql, pyodbc, perl, php };

std::vector<std::string> connect_command(application a, const std::string &connection, bool wait)
{
    std::vector<std::string> argv;
    switch (a) {
    case application::isql: return {"/usr/bin/isql", "-v", "-b", "-k", connection};
    case application::pyodbc: argv = {"/usr/bin/python3", diag_dir() + "connect.py", connection}; break;
    case application::perl: argv = {"/usr/bin/perl", diag_dir() + "connect.pl", connection}; break;
    case application::php: argv = {"/usr/bin/php", diag_dir() + "connect.php", connection}; break;
    }
    if (wait)
        argv.push_back("wait");
    return argv;
}

std::vector<pid_t> live_children(pid_t parent)
{
    std::vector<pid_t> live;
    const std::vector<pid_t> zombies = qmtest::children_of(parent, true);
    for (pid_t p : qmtest::children_of(parent))
        if (std::find(zombies.begin(), zombies.end(), p) == zombies.end())
            live.push_back(p);
    return live;
}

// The application connects, its serving process is killed, and it runs a
// statement: everything it printed.
std::string run_through_kill(application a, pid_t listener)
{
    qmtest::spawn_args s;
    s.argv = connect_command(a, "DSN=qm_bridge_sqlite", true);
    s.env = qmtest::dm_env();
    const std::vector<pid_t> before = live_children(listener);
    captured c = start(s);
    qmtest::piped_process &p = c.p;
    std::string out;
    bool connected = false;
    if (a == application::isql) {
        // isql says nothing until its input comes: its serving process tells.
        for (int i = 0; i < bound_seconds * 20 && !connected; ++i) {
            connected = live_children(listener).size() > before.size();
            ::usleep(50 * 1000);
        }
        ::usleep(300 * 1000);  // its connect finishes
    } else {
        qmtest::read_more_until(p.out, out, "\n", bound_seconds);
        connected = out == "connected\n";
    }
    EXPECT_TRUE(connected) << out;
    for (pid_t child : live_children(listener)) {
        if (std::find(before.begin(), before.end(), child) == before.end()) {
            EXPECT_EQ(::kill(child, SIGKILL), 0);
        }
    }
    ::usleep(300 * 1000);
    const std::string go = a == application::isql ? "SELECT 1\n" : "go\n";
    EXPECT_EQ(::write(p.in, go.data(), go.size()), static_cast<ssize_t>(go.size()));
    return finish(c, out);
}

TEST_F(ClientDiagApps, EachApplicationShowsTheBridgesOwnRecords)
{
    ::signal(SIGPIPE, SIG_IGN);
    // unixODBC hands an application the driver's records last first: an
    // application that shows only the first shows the refused logon's
    // HY000 401, one that shows them all both.
    const struct {
        const char *name;
        application app;
        bool all_records;  // the application shows every record, not the first alone
        bool natives;      // ... and their natives
    } applications[] = {
        {"isql -v", application::isql, true, false},
        {"pyodbc", application::pyodbc, false, true},
        {"DBD::ODBC", application::perl, true, false},
        {"PHP", application::php, false, false},
    };
    for (const auto &a : applications) {
        SCOPED_TRACE(a.name);
        if (a.app == application::php && skip_php(a.name))
            continue;
        const auto run = [&](const std::string &connection) {
            qmtest::spawn_args s;
            s.argv = connect_command(a.app, connection, false);
            s.env = qmtest::dm_env();
            captured c = start(s);
            return finish(c);
        };
        // A target data source the server's driver manager does not know:
        // its record, as it gave it.
        const std::string target = run("DSN=qm_bridge_sqlite;TARGETDSN=qm_nowhere");
        EXPECT_NE(target.find("IM002"), std::string::npos) << target;
        EXPECT_NE(target.find("Data source name not found"), std::string::npos) << target;

        // A logon the server machine refuses: 28000 with the server's
        // answer, then HY000 with native 401.
        const std::string logon = run("DSN=qm_bridge_sqlite;LOGONAUTH={not the password}");
        EXPECT_NE(logon.find("authentication error number -1"), std::string::npos) << logon;
        if (a.all_records) {
            EXPECT_NE(logon.find("28000"), std::string::npos) << logon;
            EXPECT_NE(logon.find("Invalid authorization specification"), std::string::npos) << logon;
        }
        if (a.natives) {
            EXPECT_NE(logon.find("(401)"), std::string::npos) << logon;
        }
        EXPECT_EQ(logon.find("not the password"), std::string::npos) << "the password was shown";

        // The serving process killed under a connection: 08S01.
        const std::string killed = run_through_kill(a.app, listener->pid);
        EXPECT_NE(killed.find("08S01"), std::string::npos) << killed;
        EXPECT_NE(killed.find("Communication link failure"), std::string::npos) << killed;
        if (a.natives) {
            EXPECT_NE(killed.find("(45)"), std::string::npos) << killed;
        }
        if (a.all_records) {
            EXPECT_NE(killed.find("Connection closed by peer"), std::string::npos) << killed;
        }
        EXPECT_EQ(::kill(listener->pid, 0), 0) << "the listener lives";
    }
}

}  // namespace

// One program run twice on a fresh fixture, against a data source directly
// and against its bridge DSN, and the two outputs compared.
//
// The bridge DSNs of the test cluster (pg.cmake) reach the program started
// standalone on the sandbox's loopback port 8888: a test program holds one
// bridge_listener for its tests. What the outputs may differ in is only
// what names the path a message took: the chain of bracketed prefixes
// ("[unixODBC][Quillmar ODBC][SQLite]") in front of a driver's text. Rows,
// column types, SQLSTATEs, natives and the rest of each text must be equal.
//
// Tables of the shared cluster are named per test program: tests run at the
// same time against the same databases.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dm_program.h"
#include "server_process_util.h"

namespace qmtest {

inline constexpr int bridge_port = 8888;  // the cluster's bridge DSNs name it

// The program standalone on the bridge port (HTTP off, the logon checked
// against the sandbox's users, the client's RPC call trace on: the tracing
// letters "c" for calls, "ca" for calls and their values), for the lifetime
// of the record.
struct bridge_listener {
    pid_t pid = -1;

    explicit bridge_listener(const std::string &settings = "Flags=0x8004\nLogDir=/tmp\nTimeout=60\n",
                             const std::string &tracing = "c")
    {
        write_settings(settings);
        spawn_args s;
        s.argv = {server_program(), "standalone", std::to_string(bridge_port)};
        s.env = {"ASAN_OPTIONS=detect_leaks=0", "QMRPC=" + tracing};
        pid = spawn(s);
        if (!wait_listening(bridge_port, 10)) {
            ::kill(pid, SIGKILL);
            wait_exit(pid, 10);
            pid = -1;
        }
    }
    ~bridge_listener()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            wait_exit(pid, 30);
        }
        remove_settings();
    }
    bridge_listener(const bridge_listener &) = delete;
    bridge_listener &operator=(const bridge_listener &) = delete;
};

// The frame of a test suite whose cases share one listener: the suite's own
// SetUpTestSuite starts it (when with_cluster(), with the settings it
// needs) and lays its fixtures; each case is skipped without the test
// cluster and fails at once when the listener did not start. Suite is the
// test class itself, so that each suite holds a listener of its own.
template <class Suite, class Base = ::testing::Test>
class bridge_suite : public Base {
protected:
    static bool with_cluster() { return std::getenv("QM_PG_DIR") != nullptr; }
    static void TearDownTestSuite()
    {
        delete listener;
        listener = nullptr;
    }
    void SetUp() override
    {
        if (!with_cluster())
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ASSERT_GT(listener->pid, 0);
    }

    static inline bridge_listener *listener = nullptr;
};

// Runs each statement on dsn through the driver manager; the first failure
// as "statement: SQLSTATE message", or "" when all succeeded.
inline std::string run_sql(const std::string &dsn, const std::vector<std::string> &statements)
{
    // The driver manager loads its installer library for a connection and
    // unloads it with the last one; held for the process, so that
    // LeakSanitizer can still name the library its leaks come from
    // (pg-lsan.supp) when a test program connects only here.
    static void *const installer = ::dlopen("libodbcinst.so.2", RTLD_NOW);
    (void)installer;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string failure;
    const std::string text = "DSN=" + dsn;
    const auto diag = [](SQLSMALLINT type, SQLHANDLE h) {
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(message);
    };
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT))) {
        failure = "connect " + dsn + ": " + diag(SQL_HANDLE_DBC, dbc);
    } else {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        for (const std::string &sql : statements) {
            const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
            if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
                failure = sql + ": " + diag(SQL_HANDLE_STMT, stmt);
                break;
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return failure;
}

// Drops the chains of two or more bracketed prefixes a message carries:
// they name the driver manager and the drivers the message passed. A
// SQLSTATE or a number in brackets (isql -v prints "[S1000][SQLite]...")
// is no name and stays, so that it is compared.
inline std::string normalise_output(const std::string &text)
{
    static const std::regex prefixes(R"(((?!\[[0-9A-Z]{5}\])(?!\[-?[0-9]+\])\[[^\]\[\n]{1,80}\]){2,})");
    return std::regex_replace(text, prefixes, "");
}

struct compare_run {
    std::vector<std::string> argv;     // "{dsn}" in any element becomes the DSN's name
    std::string input;                 // standard input, "{dsn}" replaced likewise
    std::vector<std::string> fixture;  // run on the direct DSN before each run
    std::vector<std::string> env;      // added to the driver manager's environment
    int seconds = 120;
    // Lines of the output left out of the comparison (an ECMAScript regular
    // expression searched in each line; "" keeps every line): what other
    // tests of the shared databases change while this one runs, such as the
    // rows of a listing of every table. The program's output is not changed.
    std::string drop_lines;
};

// text without the lines in which pattern is found.
inline std::string without_lines(const std::string &text, const std::string &pattern)
{
    if (pattern.empty())
        return text;
    const std::regex dropped(pattern);
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (!std::regex_search(line, dropped))
            kept += line;
        at = end;
    }
    return kept;
}

inline std::string with_dsn(std::string text, const std::string &dsn)
{
    for (std::size_t at = text.find("{dsn}"); at != std::string::npos; at = text.find("{dsn}", at + dsn.size()))
        text.replace(at, 5, dsn);
    return text;
}

struct compare_result {
    int status = -1;
    std::string command;
    std::string out;  // normalised, standard output and errors together
};

inline compare_result run_against(const std::string &dsn, const std::string &fixture_dsn, const compare_run &r)
{
    compare_result result;
    if (!r.fixture.empty()) {
        const std::string failed = run_sql(fixture_dsn, r.fixture);
        if (!failed.empty()) {
            result.out = "fixture: " + failed;
            return result;
        }
    }
    std::vector<std::string> argv;
    for (const std::string &a : r.argv) {
        argv.push_back(with_dsn(a, dsn));
        result.command += (result.command.empty() ? "" : " ") + argv.back();
    }
    char in_name[] = "/tmp/qmtest-in-XXXXXX";
    const int in = ::mkstemp(in_name);
    const std::string input = with_dsn(r.input, dsn);
    if (!input.empty())
        result.command += " <<< '" + input + "'";
    if (::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return result;
    ::lseek(in, 0, SEEK_SET);
    char out_name[] = "/tmp/qmtest-out-XXXXXX";
    const int out = ::mkstemp(out_name);
    spawn_args s;
    s.argv = argv;
    s.env = dm_env();
    s.env.insert(s.env.end(), r.env.begin(), r.env.end());
    s.in = in;
    s.out = out;
    s.err = out;
    result.status = wait_exit(spawn(s), r.seconds);
    ::close(in);
    ::close(out);
    result.out = without_lines(normalise_output(read_file(out_name)), r.drop_lines);
    ::unlink(in_name);
    ::unlink(out_name);
    return result;
}

// A line difference of two texts (diff -u), for the failure message.
inline std::string line_difference(const std::string &want, const std::string &got)
{
    char a[] = "/tmp/qmtest-want-XXXXXX", b[] = "/tmp/qmtest-got-XXXXXX", d[] = "/tmp/qmtest-diff-XXXXXX";
    const int fa = ::mkstemp(a), fb = ::mkstemp(b), fd = ::mkstemp(d);
    bool written = ::write(fa, want.data(), want.size()) == static_cast<ssize_t>(want.size()) &&
                   ::write(fb, got.data(), got.size()) == static_cast<ssize_t>(got.size());
    ::close(fa);
    ::close(fb);
    spawn_args s;
    s.argv = {"/usr/bin/diff", "-u", "--label", "direct", "--label", "bridge", a, b};
    s.out = fd;
    if (written)
        wait_exit(spawn(s), 30);
    ::close(fd);
    std::string text = read_file(d);
    ::unlink(a);
    ::unlink(b);
    ::unlink(d);
    return text;
}

// r against direct, then against bridge, each on a fresh fixture (run on
// direct both times: the bridge reaches the same database). Expects the same
// exit status and the same normalised output, or, with expected_of, the
// output it makes of the direct one (a case's documented differences); on
// failure prints both commands and the difference. The bridge's result.
inline compare_result expect_same_output(const std::string &direct, const std::string &bridge, const compare_run &r,
                                         const std::function<std::string(const std::string &)> &expected_of = {})
{
    compare_result want = run_against(direct, direct, r);
    if (expected_of)
        want.out = expected_of(want.out);
    const compare_result got = run_against(bridge, direct, r);
    const bool same = want.status == got.status && want.out == got.out;
    EXPECT_TRUE(same) << "direct (exit " << want.status << "): " << want.command << "\nbridge (exit " << got.status
                      << "): " << got.command << "\n"
                      << (want.out == got.out ? std::string("outputs equal\n") : line_difference(want.out, got.out))
                      << (want.out.size() < 4000 ? "direct output:\n" + want.out : std::string());
    return got;
}

}  // namespace qmtest

// The serving process killed under an application in the middle of a result:
// isql, a pyodbc script, a DBD::ODBC script and a PHP script each read a
// query through the bridge (unixODBC loads the driver, the program runs
// standalone on the sandbox's loopback), on a block-mode DSN, a plain one
// and a scrollable cursor. Each must say 08S01 in its own way, live on (no
// death by a signal: a write to the vanished peer must be an error, not a
// SIGPIPE), and a new connection to the same listener must read the query
// to its end.
//
// How an application is paused in the middle: a script reads five rows,
// prints "paused 5" and waits for a line on its standard input; isql cannot
// be asked, so its output pipe is made one page small and left unread, and
// isql stalls in a write a few dozen rows in. Either way the result holds
// far more rows than were fetched: the rest must come from the server.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "dm_program.h"
#include "server_process_util.h"

namespace {

constexpr int fixture_rows = 400;
constexpr int paused_at = 5;  // rows a script reads before it waits
constexpr int bound_seconds = 30;
constexpr char query[] = "SELECT id, label FROM kr_rows ORDER BY id";

// Rows 1 to fixture_rows labelled "row 0001" and on, in one statement.
std::vector<std::string> fixture()
{
    std::string insert = "INSERT INTO kr_rows VALUES ";
    for (int i = 1; i <= fixture_rows; ++i) {
        char row[40];
        std::snprintf(row, sizeof row, "%s(%d, 'row %04d')", i > 1 ? ", " : "", i, i);
        insert += row;
    }
    return {"DROP TABLE IF EXISTS kr_rows", "CREATE TABLE kr_rows (id INTEGER, label VARCHAR(60))", insert};
}

enum class program { isql, pyodbc, perl, php };

struct reading {
    const char *name;
    program app;
    const char *dsn;
    const char *way;  // the scripts': "next", or "scroll" on a scrollable cursor
    int block;        // rows per remote fetch: what the client holds beyond the last row read
};

// SQLite's driver opens a static cursor unless asked otherwise, psqlODBC a
// forward-only one. DBD::ODBC and PHP bind their columns, which keeps a
// statement out of block mode on a block-mode DSN too. pyodbc's skip() is
// SQLFetchScroll; PHP reads every row by SQLExtendedFetch, by row number on
// the static cursor.
constexpr reading readings[] = {
    {"isql, blocks of 20", program::isql, "qm_bridge_pg_block", "", 20},
    {"isql, one row a fetch", program::isql, "qm_bridge_pg", "", 1},
    {"isql, static cursor", program::isql, "qm_bridge_sqlite", "", 1},
    {"pyodbc, blocks of 20", program::pyodbc, "qm_bridge_pg_block", "next", 20},
    {"pyodbc, one row a fetch", program::pyodbc, "qm_bridge_pg", "next", 1},
    {"pyodbc, skip() on a static cursor", program::pyodbc, "qm_bridge_sqlite", "scroll", 1},
    {"DBD::ODBC, block-mode DSN", program::perl, "qm_bridge_pg_block", "next", 1},
    {"DBD::ODBC, one row a fetch", program::perl, "qm_bridge_sqlite", "next", 1},
    {"DBD::ODBC, static cursor", program::perl, "qm_bridge_pg", "scroll", 1},
    {"PHP, block-mode DSN", program::php, "qm_bridge_pg_block", "next", 1},
    {"PHP, one row a fetch", program::php, "qm_bridge_sqlite", "next", 1},
    {"PHP, row numbers on a static cursor", program::php, "qm_bridge_sqlite", "scroll", 1},
};

std::vector<std::string> command(const reading &r)
{
    const std::string scripts = std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/killed/";
    switch (r.app) {
    case program::isql:
        return {"/usr/bin/isql", "-v", "-b", r.dsn};
    case program::pyodbc:
        return {"/usr/bin/python3", scripts + "reader.py", r.dsn, r.way};
    case program::perl:
        return {"/usr/bin/perl", scripts + "reader.pl", r.dsn, r.way};
    case program::php:
        return {"/usr/bin/php", scripts + "reader.php", r.dsn, r.way};
    }
    return {};
}

// How the process ended: "exit N" or "signal N (name)"; killed and
// "running" when it did not end within seconds.
std::string ending(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFSIGNALED(status))
                return "signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
            return "exit " + std::to_string(WEXITSTATUS(status));
        }
        ::usleep(50 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "running";
}

// Dead: a zombie until the listener reaps it, or gone.
void wait_dead(pid_t pid)
{
    for (int i = 0; i < 250; ++i) {
        const std::string stat = qmtest::read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0)
            return;
        ::usleep(20 * 1000);
    }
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

// The rows isql printed ("| 17 | row 0017 |" and on): how many, all in order
// and each the one its position names, or -1.
int isql_rows_in_order(const std::string &out)
{
    int n = 0;
    for (std::size_t at = out.find("| row "); at != std::string::npos; at = out.find("| row ", at + 1)) {
        char want[24];
        std::snprintf(want, sizeof want, "| row %04d", ++n);
        if (out.compare(at, std::strlen(want), want) != 0)
            return -1;
    }
    return n;
}

// The end of a long output, for a failure message.
std::string tail(const std::string &out)
{
    return out.size() <= 3000 ? out : "..." + out.substr(out.size() - 3000);
}

class ClientKilledReader : public qmtest::bridge_suite<ClientKilledReader> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("QM_PG_DIR"))
            return;
        // A reading that died early must fail its case, not end this
        // program at the write of its "go".
        ::signal(SIGPIPE, SIG_IGN);
        listener = new qmtest::bridge_listener;
        for (const char *direct : {"qm_sqlite", "qm_pg"})
            EXPECT_EQ(qmtest::run_sql(direct, fixture()), "");
    }
};

// Starts the reading, waits until it is in the middle of the result, kills
// its serving process and lets it read on; everything it printed, with how
// it ended in *how.
std::string read_through_kill(const reading &r, pid_t listener, std::string *how)
{
    char err_name[] = "/tmp/qmtest-err-XXXXXX";
    qmtest::spawn_args s;
    s.argv = command(r);
    s.env = qmtest::dm_env();
    s.err = ::mkstemp(err_name);
    const std::vector<pid_t> before = live_children(listener);
    qmtest::piped_process p = qmtest::spawn_piped(s);
    ::close(s.err);
    std::string out;
    bool paused = false;
    if (r.app == program::isql) {
        EXPECT_EQ(::fcntl(p.out, F_SETPIPE_SZ, 4096), 4096);
        const std::string input = std::string(query) + "\n";
        EXPECT_EQ(::write(p.in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(p.in);
        p.in = -1;
        // Rows flow once a kilobyte waits in the pipe; isql stalls soon after.
        for (int i = 0; i < bound_seconds * 50 && !paused; ++i) {
            int queued = 0;
            paused = ::ioctl(p.out, FIONREAD, &queued) == 0 && queued >= 1024;
            ::usleep(20 * 1000);
        }
    } else {
        // The first line a script prints.
        qmtest::read_more_until(p.out, out, "\n", bound_seconds);
        paused = out == "paused " + std::to_string(paused_at) + "\n";
    }
    if (!paused) {
        ADD_FAILURE() << "never in the middle of the result:\n" << out;
        ::kill(p.pid, SIGKILL);
    }
    std::vector<pid_t> serving;
    for (pid_t child : live_children(listener))
        if (std::find(before.begin(), before.end(), child) == before.end())
            serving.push_back(child);
    EXPECT_TRUE(!paused || serving.size() == 1) << serving.size() << " new serving processes";
    for (pid_t child : serving) {
        EXPECT_EQ(::kill(child, SIGKILL), 0);
        wait_dead(child);
    }
    if (p.in >= 0) {
        if (paused) {
            EXPECT_EQ(::write(p.in, "go\n", 3), 3);
        }
        ::close(p.in);
    }
    qmtest::read_more_until(p.out, out, "", bound_seconds);
    ::close(p.out);
    *how = ending(p.pid, bound_seconds);
    const std::string errors = qmtest::read_file(err_name);
    ::unlink(err_name);
    return out + (errors.empty() ? "" : "-- standard error:\n" + errors);
}

// Through each application: 08S01 where the rows the client held run out
// (the rows before it each the right one), a normal end ("signal 13 (Broken
// pipe)" would say otherwise), and the query read whole on a new connection.
// isql also shows a failure after another: its per-row SQLColAttribute meets
// the dead link first, and the SQLFetch after the block must still say why.
TEST_F(ClientKilledReader, EachApplicationSaysTheLinkFailedAndReadsAgainOnANewConnection)
{
    for (const reading &r : readings) {
        SCOPED_TRACE(std::string(r.name) + " on " + r.dsn);
        if (r.app == program::php && std::getenv("QM_SANITIZER_PRELOAD")) {
            // PHP opens its extensions with RTLD_DEEPBIND, which the
            // sanitizer runtime that an instrumented driver needs refuses.
            std::printf("%s: not run with an instrumented driver\n", r.name);
            continue;
        }
        std::string how;
        const std::string got = read_through_kill(r, listener->pid, &how);
        const std::string out = tail(got);
        if (r.app == program::isql) {
            EXPECT_EQ(how, "exit 0") << out;  // isql ends normally after a failed statement
            EXPECT_NE(got.find("[08S01]"), std::string::npos) << out;
            const int printed = isql_rows_in_order(got);
            EXPECT_GT(printed, 0) << out;
            EXPECT_LT(printed, fixture_rows) << "the kill came after the last fetch\n" << out;
            EXPECT_EQ(printed % r.block, 0) << "the rest of the block was served\n" << out;
            const qmtest::run_result again = qmtest::run_with_input({"/usr/bin/isql", "-v", "-b", r.dsn}, query);
            EXPECT_EQ(again.status, 0) << tail(again.out);
            EXPECT_EQ(isql_rows_in_order(again.out), fixture_rows) << tail(again.out);
        } else {
            EXPECT_EQ(how, "exit 0") << out;
            const int held = (paused_at + r.block - 1) / r.block * r.block;
            EXPECT_NE(got.find("failed after " + std::to_string(held) + ": 08S01\n"), std::string::npos) << out;
            EXPECT_NE(got.find("again " + std::to_string(fixture_rows) + "\n"), std::string::npos) << out;
            // What the client holds of a dead link's statement is freed as a
            // driver frees it when its database went away.
            if (r.app == program::pyodbc) {
                EXPECT_EQ(got.find("closing:"), std::string::npos) << out;
            }
        }
        EXPECT_EQ(::kill(listener->pid, 0), 0) << "the listener lives";
        EXPECT_TRUE(qmtest::listening_on(qmtest::bridge_port));
    }
}

}  // namespace

// The watch over the client link: a link closed or reset while a call runs
// (or before a call whose request had already arrived) gets the call's
// statement cancelled, and a call that does not return within the grace is
// abandoned; a link closed between calls is left to the serving thread; the
// watcher keeps no signal from the serving thread; and the statement it may
// cancel is never one that the call may free.
//
// The link is a TCP connection over loopback; the test plays the serving
// thread, a stand-in cancel routine plays the driver, a stand-in abandon
// routine records instead of ending the process.
#include "service/link_watch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "server_odbc_fixture.h"
#include "service/server_handles.h"

namespace {

// What the watcher did, as the stand-ins saw it.
struct seen {
    std::mutex lock;
    std::condition_variable changed;
    SQLHSTMT cancelled = SQL_NULL_HSTMT;
    int cancels = 0;
    bool abandoned = false;

    void reset()
    {
        const std::lock_guard<std::mutex> held(lock);
        cancelled = SQL_NULL_HSTMT;
        cancels = 0;
        abandoned = false;
    }
    template <typename F>
    bool wait(F condition, int ms)
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::milliseconds(ms), condition);
    }
} watcher_seen;

SQLRETURN record_cancel(SQLHSTMT statement)
{
    {
        const std::lock_guard<std::mutex> held(watcher_seen.lock);
        watcher_seen.cancelled = statement;
        ++watcher_seen.cancels;
    }
    watcher_seen.changed.notify_all();
    return SQL_SUCCESS;
}

void record_abandon()
{
    {
        const std::lock_guard<std::mutex> held(watcher_seen.lock);
        watcher_seen.abandoned = true;
    }
    watcher_seen.changed.notify_all();
}

// Both ends of a loopback TCP connection: the served end and the client's.
struct tcp_link {
    int served = -1;
    int client = -1;
    tcp_link()
    {
        const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listening, 1) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            served = ::accept(listening, nullptr, nullptr);
        ::close(listening);
    }
    ~tcp_link()
    {
        end_client(false);
        if (served >= 0)
            ::close(served);
    }
    // The client goes: an orderly close, or a reset.
    void end_client(bool reset)
    {
        if (client < 0)
            return;
        if (reset) {
            const linger abort_on_close{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        }
        ::close(client);
        client = -1;
    }
};

SQLHSTMT const some_statement = reinterpret_cast<SQLHSTMT>(static_cast<std::uintptr_t>(0x5157));
constexpr int settle_ms = 200;  // for the watcher to see a hang-up before the test goes on
constexpr int bound_ms = LINK_WATCH_GRACE_MS + 5000;

struct watch_case {
    const char *name;
    bool call_before_end;      // the call runs when the client goes, else it begins after
    bool reset;                // the client resets the link rather than closing it
    bool call;                 // a call runs at all
    SQLHSTMT statement;        // what the call works on
    bool returns_on_cancel;    // the driver's call returns once cancelled
    bool cancelled;
    bool abandoned;
};

const watch_case watch_cases[] = {
    {"a closed link cancels the running call", true, false, true, some_statement, true, true, false},
    {"a reset link cancels the running call", true, true, true, some_statement, true, true, false},
    {"a call whose request came before the end is cancelled", false, false, true, some_statement, true, true,
     false},
    {"a call the driver does not cancel is abandoned", true, false, true, some_statement, false, true, true},
    {"a call without a statement is abandoned", true, false, true, SQL_NULL_HSTMT, false, false, true},
    {"a link closed between calls is the serving thread's", true, false, false, SQL_NULL_HSTMT, false, false,
     false},
};

class LinkWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        watcher_seen.reset();
        test_set_cancel_routine(record_cancel);
    }
    void TearDown() override { test_set_cancel_routine(nullptr); }
};

}  // namespace

TEST_F(LinkWatch, ACallRunningWhenTheClientGoesIsCancelledOrAbandoned)
{
    for (const watch_case &c : watch_cases) {
        SCOPED_TRACE(c.name);
        watcher_seen.reset();
        tcp_link link;
        ASSERT_GE(link.served, 0);
        {
            link_watch watch(link.served, record_abandon);
            if (c.call && c.call_before_end)
                watch.call_begin("sql_exec_direct", c.statement);
            link.end_client(c.reset);
            if (c.call && !c.call_before_end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
                watch.call_begin("sql_exec_direct", c.statement);
            }
            if (c.cancelled) {
                EXPECT_TRUE(watcher_seen.wait([] { return watcher_seen.cancels > 0; }, bound_ms))
                    << "the call was not cancelled";
            }
            if (c.abandoned) {
                EXPECT_TRUE(watcher_seen.wait([] { return watcher_seen.abandoned; }, bound_ms))
                    << "the call was not abandoned";
            } else {
                watcher_seen.wait([] { return false; }, settle_ms);
            }
            if (c.call)
                watch.call_end();
        }
        const std::lock_guard<std::mutex> held(watcher_seen.lock);
        EXPECT_EQ(watcher_seen.cancels, c.cancelled ? 1 : 0);
        EXPECT_EQ(watcher_seen.cancelled, c.cancelled ? c.statement : SQL_NULL_HSTMT);
        EXPECT_EQ(watcher_seen.abandoned, c.abandoned);
    }
}

// Calls on an open link, however many, are none of the watcher's business,
// and nothing is watched without a descriptor.
TEST_F(LinkWatch, AnOpenLinkOrNoneLeavesEveryCallAlone)
{
    tcp_link link;
    ASSERT_GE(link.served, 0);
    for (const int descriptor : {link.served, -1}) {
        link_watch watch(descriptor, record_abandon);
        for (int i = 0; i < 1000; ++i) {
            watch.call_begin("sql_exec_direct", some_statement);
            watch.call_end();
        }
        watch.call_begin("sql_exec_direct", some_statement);
        EXPECT_FALSE(watcher_seen.wait([] { return watcher_seen.cancels > 0 || watcher_seen.abandoned; }, settle_ms));
        watch.call_end();
    }
    link.end_client(false);
    link_watch unwatched(-1, record_abandon);
    unwatched.call_begin("sql_exec_direct", some_statement);
    EXPECT_FALSE(watcher_seen.wait([] { return watcher_seen.cancels > 0 || watcher_seen.abandoned; }, settle_ms));
    unwatched.call_end();
}

namespace {

std::set<std::string> threads_of_this_process()
{
    std::set<std::string> ids;
    DIR *d = ::opendir("/proc/self/task");
    while (dirent *e = d != nullptr ? ::readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            ids.insert(e->d_name);
    if (d != nullptr)
        ::closedir(d);
    return ids;
}

// The blocked-signal mask of a thread of this process (or of the calling
// one, "thread-self"), from /proc.
unsigned long long blocked_signals(const std::string &thread)
{
    std::ifstream status(thread == "thread-self" ? "/proc/thread-self/status" : "/proc/self/task/" + thread + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 16);
    return 0;
}

// True when the thread sleeps in poll or ppoll.
bool in_poll(const std::string &thread)
{
    std::ifstream syscall("/proc/self/task/" + thread + "/syscall");
    long number = -1;
    return (syscall >> number) && (number == SYS_poll || number == SYS_ppoll);
}

}  // namespace

// A signal sent to the serving process reaches the serving thread (its
// handlers and the calls they interrupt are that thread's), never the
// watcher.
TEST_F(LinkWatch, TheWatcherTakesNoSignal)
{
    tcp_link link;
    ASSERT_GE(link.served, 0);
    const std::set<std::string> before = threads_of_this_process();
    link_watch watch(link.served, record_abandon);
    const std::set<std::string> after = threads_of_this_process();
    std::string watcher;
    for (const std::string &t : after)
        if (before.count(t) == 0)
            watcher = t;
    ASSERT_FALSE(watcher.empty()) << "no watcher thread";
    // A thread starts with every signal blocked until its own mask is set:
    // the watcher's is read once it sleeps in its poll.
    bool polling = in_poll(watcher);
    for (int i = 0; i < bound_ms / 10 && !polling; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        polling = in_poll(watcher);
    }
    ASSERT_TRUE(polling) << "the watcher never polled";
    const unsigned long long mask = blocked_signals(watcher);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGALRM, SIGCHLD, SIGUSR1})
        EXPECT_NE(mask & (1ULL << (sig - 1)), 0u) << "signal " << sig << " can reach the watcher";
    EXPECT_EQ(blocked_signals("thread-self") & (1ULL << (SIGTERM - 1)), 0u) << "the serving thread's mask changed";
}

// Which statement the watcher may cancel, over real records: the first
// handle's statement, except in the calls that may free it, and nothing for
// another kind of handle, a stale one or none.
class LinkWatchStatement : public qmtest::ServerOdbc {};

TEST_F(LinkWatchStatement, OnlyALiveStatementThatTheCallDoesNotFree)
{
    const std::uint32_t dbc = connected(qmtest::PG);
    const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
    const SQLHSTMT driver = lookup_stmt(stmt)->peer.driver;
    ASSERT_NE(driver, nullptr);
    const std::uint32_t freed = alloc(SQL_HANDLE_STMT, dbc);
    ASSERT_EQ(s_sql_free_handle(rpc_, SQL_HANDLE_STMT, freed), SQL_SUCCESS);
    const struct {
        const char *call;
        std::uint32_t handle;
        SQLHSTMT expected;
    } cases[] = {
        {"sql_exec_direct", stmt, driver},
        {"sql_fetch", stmt, driver},
        {"sql_free_stmt", stmt, SQL_NULL_HSTMT},
        {"sql_free_handle", stmt, SQL_NULL_HSTMT},
        {"sql_end_tran", dbc, SQL_NULL_HSTMT},
        {"sql_exec_direct", freed, SQL_NULL_HSTMT},
        {"sql_exec_direct", 0, SQL_NULL_HSTMT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(link_watch_statement(c.call, c.handle), c.expected) << c.call << " on " << c.handle;
}

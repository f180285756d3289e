// The standalone server's signal handling, each case in a child process that
// installed the handlers: SIGSEGV writes the crash report and ends with a
// core request, SIGHUP changes nothing, SIGTERM and SIGINT stop the server
// with status 5 at the listener's next look at the flags. A serving
// process's own handlers: SIGTERM and SIGINT end a read blocked on its
// connection and make its next send fail, SIGHUP changes nothing.
#include "settings/listener_settings.h"
#include "server_process_util.h"
#include "listener/server_signals.h"
#include "reports/server_version.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// Runs body in a child with the handlers installed; its wait status.
template <typename F>
int in_child_with_handlers(F body)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        test_reset_signal_flags();
        init_signals();
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(ServerSignals, SegvWritesTheCrashReportAndEndsWithSigquit)
{
    ::unlink("/tmp/qmkiv.exception");
    const int status = in_child_with_handlers([] {
        ini_log_dir[0] = '\0';  // the report goes to /tmp
        ini_flags = 0x8046;
        std::raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    const std::string report = qmtest::read_file("/tmp/qmkiv.exception");
    EXPECT_NE(report.find("Quillmar KIV ODBC Gateway\nVersion: 02.03.0000\nComponent: KIV Server\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find(std::string("Build Date: ") + get_built_date() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Current KIV Flags: 0X8046\n"), std::string::npos) << report;
}

TEST(ServerSignals, HangupIsClearedAndChangesNothing)
{
    const int status = in_child_with_handlers([] {
        std::raise(SIGHUP);
        if (!sighup)
            ::_exit(10);
        process_signals(-1, nullptr);
        ::_exit(sighup ? 11 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServerSignals, TermAndIntStopTheServerWithStatus5)
{
    for (int sig : {SIGTERM, SIGINT}) {
        const int status = in_child_with_handlers([sig] {
            ini_flags = 0x4;  // no HTTP process: nothing else to stop
            std::raise(sig);
            process_signals(-1, nullptr);
            ::_exit(12);  // not reached
        });
        ASSERT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 5) << sig;
    }
}

TEST(ServerSignals, TermEndsTheHttpProcessWithStatus0)
{
    const int status = in_child_with_handlers([] {
        kivs_httpd_pid = ::getpid();
        std::raise(SIGTERM);
        ::_exit(13);  // not reached
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Exit statuses of the serving process stand-in below.
constexpr int read_saw_the_end = 10;  // and the send that followed failed with EPIPE
constexpr int read_got_data = 11;
constexpr int unexpected = 12;

// A serving process stand-in with the serving process's handlers: blocked
// in a read of its connection, then one plain send (a SIGPIPE would end it).
pid_t start_blocked_reader(int connection, int peer)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::close(peer);
    kivs_serving_signals(connection);
    char c;
    const ssize_t n = ::recv(connection, &c, 1, 0);
    if (n == 1)
        ::_exit(read_got_data);
    if (n == 0 && ::send(connection, "x", 1, 0) < 0 && errno == EPIPE)
        ::_exit(read_saw_the_end);
    ::_exit(unexpected);
}

struct connection_pair {
    int fds[2] = {-1, -1};
    connection_pair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~connection_pair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(ServingProcessSignals, TermAndIntEndABlockedReadAndTheNextSendFails)
{
    for (int sig : {SIGTERM, SIGINT}) {
        connection_pair c;
        const pid_t pid = start_blocked_reader(c.fds[0], c.fds[1]);
        ::usleep(200 * 1000);  // in its read by now
        ASSERT_EQ(::kill(pid, sig), 0);
        EXPECT_EQ(qmtest::wait_exit(pid, 2), read_saw_the_end) << sig;
        char got;
        EXPECT_EQ(::recv(c.fds[1], &got, 1, MSG_DONTWAIT), 0) << "the peer sees the end: " << sig;
    }
}

TEST(ServingProcessSignals, HangupChangesNothing)
{
    connection_pair c;
    const pid_t pid = start_blocked_reader(c.fds[0], c.fds[1]);
    ::usleep(200 * 1000);
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    ::usleep(200 * 1000);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still in its read";
    ASSERT_EQ(::send(c.fds[1], "d", 1, 0), 1);
    EXPECT_EQ(qmtest::wait_exit(pid, 2), read_got_data);
}

}  // namespace

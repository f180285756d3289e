// The standalone server's signal handling, each case in a child process that
// installed the handlers: SIGSEGV writes the crash report and ends with a
// core request, SIGHUP changes nothing, SIGTERM and SIGINT stop the server
// with status 5 at the listener's next look at the flags.
#include "settings/listener_settings.h"
#include "server_process_util.h"
#include "listener/server_signals.h"
#include "reports/server_version.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/resource.h>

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

}  // namespace

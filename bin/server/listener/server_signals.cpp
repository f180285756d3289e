// Signals of the standalone server, its stop and the crash report's trigger.
#include "listener/server_signals.h"

#include "listener/child_table.h"
#include "reports/crash_report.h"
#include "settings/listener_settings.h"
#include "rpc_sysinfo.h"
#include "settings/server_flags.h"
#include "reports/server_stats.h"
#include "reports/server_version.h"
#include "listener/socket_shutdown.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

volatile std::sig_atomic_t sighup = 0;
volatile std::sig_atomic_t sigterm = 0;
volatile std::sig_atomic_t sigint = 0;
pid_t kivs_httpd_pid = 0;

namespace {

struct signal_name {
    int number;
    const char *name;
};

constexpr signal_name handled[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}};

constexpr int stop_status = 5;

// The client connection of a serving process; -1 in every other process.
volatile std::sig_atomic_t serving_socket = -1;

// SIGTERM or SIGINT in a serving process. Both ways, not for reading alone:
// data the peer still sends is delivered after a shutdown for reading, and a
// send blocked on a peer that does not read would never return; after both,
// the session's wait sees the end and its next send fails. shutdown is
// async-signal-safe. Once the session has closed the descriptor a late
// signal meets a number that is no socket any more (the driver connections
// are gone by then), so the shutdown fails and changes nothing.
void serving_stop_received(int /*signal*/)
{
    const int saved = errno;
    const int fd = serving_socket;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    errno = saved;
}

}  // namespace

void init_signals()
{
    for (const signal_name &s : handled) {
        struct sigaction sa {};
        sa.sa_handler = signal_received;
        sa.sa_flags = 0;  // interrupted calls are not restarted
        sigemptyset(&sa.sa_mask);
        if (s.number != SIGSEGV) {
            sigaddset(&sa.sa_mask, SIGINT);
            sigaddset(&sa.sa_mask, SIGHUP);
            sigaddset(&sa.sa_mask, SIGTERM);
        }
        if (sigaction(s.number, &sa, nullptr) != 0) {
            std::fprintf(stderr, "Error setting signal handler for %s\n- %s\n", s.name, std::strerror(errno));
            return;
        }
    }
}

void signal_received(int signal)
{
    if (signal == SIGSEGV) {
        write_crash_report(ini_log_dir, get_built_date(), ini_flags, QMRPCGetSystemType(),
                           QMRPCGetSystemInformation());
        std::signal(SIGQUIT, SIG_DFL);
        std::raise(SIGQUIT);
        _exit(128 + SIGQUIT);
    }
    if ((signal == SIGINT || signal == SIGTERM) && kivs_httpd_pid != 0 && kivs_httpd_pid == getpid())
        _exit(0);
    switch (signal) {
    case SIGHUP: sighup = 1; break;
    case SIGTERM: sigterm = 1; break;
    case SIGINT: sigint = 1; break;
    default: break;
    }
}

void process_signals(int listen_socket, server_stats *stats)
{
    if (sigint || sigterm)
        terminate_on_signal(ini_flags, kivs_httpd_pid, listen_socket, stats);
    if (sighup)
        sighup = 0;  // settings are re-read only on the configuration-changed word
}

void terminate_on_signal(std::uint32_t flags, pid_t http_pid, int listen_socket, server_stats *stats)
{
    // No new client is queued while the sessions end.
    if (listen_socket >= 0)
        close(listen_socket);
    const bool http = (flags & KIVS_FLAG_HTTP_SERVER) != 0 && http_pid > 0 && http_pid != getpid();
    if (http)
        kill(http_pid, SIGTERM);
    kivs_end_serving_processes(&kivthreads_ll, stats, flags, KIVS_STOP_GRACE_MS);
    if (http)
        output_stats(stats, flags, ini_log_dir, stdout);
    closedown_and_exit(1, -1, -1);
}

void closedown_and_exit(int kind, int listen_socket, int client_socket)
{
    if (kind > 1)
        shutdown_socket(client_socket);
    if (listen_socket >= 0)
        close(listen_socket);
    kivs_end_serving_processes(&kivthreads_ll, nullptr, ini_flags, KIVS_STOP_GRACE_MS);
    std::fflush(stdout);
    std::exit(stop_status);
}

void kivs_serving_signals(int client_socket)
{
    serving_socket = client_socket;
    const struct {
        int number;
        const char *name;
        void (*handler)(int);
    } dispositions[] = {{SIGTERM, "SIGTERM", serving_stop_received},
                        {SIGINT, "SIGINT", serving_stop_received},
                        {SIGHUP, "SIGHUP", SIG_IGN},
                        {SIGPIPE, "SIGPIPE", SIG_IGN}};
    for (const auto &d : dispositions) {
        struct sigaction sa {};
        sa.sa_handler = d.handler;
        sa.sa_flags = SA_RESTART;  // a driver's own reads and writes go on
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGINT);
        sigaddset(&sa.sa_mask, SIGTERM);
        if (sigaction(d.number, &sa, nullptr) != 0)
            std::fprintf(stderr, "Error setting signal handler for %s\n- %s\n", d.name, std::strerror(errno));
    }
}

void test_reset_signal_flags()
{
    sighup = 0;
    sigterm = 0;
    sigint = 0;
}

// Bounds on the connection before a logon: see logon_bounds.h.
//
// The deadline is the process's one-shot real-time interval timer. The
// serving process has one thread, and until the logon it does nothing but
// wait on its connection or answer one of the three open calls; a signal
// handler may not touch the RPC runtime, so it does the one thing that ends
// such a wait and is safe in a handler: it shuts the socket down. Counting
// time from the arrival, not from the last byte, is the point: a peer that
// sends a byte a second restarts every idle count but not this one.
#include "service/logon_bounds.h"

#include "reports/events.h"
#include "reports/startup_log.h"
#include "service/net_connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

// What the handler reads and writes: plain words, set before it is armed.
volatile std::sig_atomic_t deadline_socket = -1;
volatile std::sig_atomic_t deadline_fired = 0;

struct bounds_state {
    int socket = -1;
    unsigned refusals = 0;
    bool armed = false;
    struct sigaction previous {};
};

bounds_state state;

void deadline_handler(int)
{
    const int saved = errno;
    deadline_fired = 1;
    if (deadline_socket >= 0)
        ::shutdown(deadline_socket, SHUT_RDWR);
    errno = saved;
}

void disarm()
{
    if (!state.armed)
        return;
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &state.previous, nullptr);
    deadline_socket = -1;
    state.armed = false;
}

}  // namespace

void logon_bounds_start(int socket)
{
    disarm();
    state.socket = socket;
    state.refusals = 0;
    deadline_fired = 0;
    if (socket < 0)
        return;
    deadline_socket = socket;
    struct sigaction action {};
    action.sa_handler = deadline_handler;
    action.sa_flags = SA_RESTART;  // the handler's work is on the socket; other waits go on
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, &state.previous) != 0) {
        mtlog("No logon deadline - sigaction failed (%d)\n", errno);
        return;
    }
    // A process started with SIGALRM blocked would never see its deadline.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    itimerval deadline{};
    deadline.it_value.tv_sec = LOGON_DEADLINE_SECONDS;
    state.armed = true;
    if (::setitimer(ITIMER_REAL, &deadline, nullptr) != 0) {
        mtlog("No logon deadline - setitimer failed (%d)\n", errno);
        disarm();
    }
}

void logon_refused(server_stats *stats, const char *client_ip)
{
    kiv_child_status = KIVS_STATUS_LOGON_REFUSED;
    ++state.refusals;
    report_event(stats, nullptr, EV_SEVERITY_WARNING, EV_INVALID_AUTH, client_ip, nullptr);
    if (state.socket < 0 || state.refusals < LOGON_REFUSAL_LIMIT)
        return;
    mtlog("Logon refused %u times - ending the connection\n", state.refusals);
    ::shutdown(state.socket, state.refusals == LOGON_REFUSAL_LIMIT ? SHUT_RD : SHUT_RDWR);
}

bool logon_refusals_exhausted()
{
    return state.refusals >= LOGON_REFUSAL_LIMIT;
}

void logon_accepted()
{
    disarm();
    if (kiv_child_status == KIVS_STATUS_LOGON_REFUSED)
        kiv_child_status = KIVS_STATUS_NORMAL;
}

bool logon_deadline_passed()
{
    return deadline_fired != 0;
}

void logon_bounds_end(server_stats *stats, const char *client_ip)
{
    disarm();
    state.socket = -1;
    if (!logon_deadline_passed())
        return;
    char text[128];
    std::snprintf(text, sizeof text, "%s did not log on within %u seconds",
                  client_ip != nullptr && *client_ip != '\0' ? client_ip : "a client", LOGON_DEADLINE_SECONDS);
    report_event(stats, nullptr, EV_SEVERITY_WARNING, EV_CLIENT_REFUSED, text, nullptr);
}

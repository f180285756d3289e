// The standalone listener; see listener.h.
//
// Process model.
//   - One single-threaded listener process owns the listening socket, the
//     table of serving processes (child_table.h), the settings and the
//     address lists. Each admitted connection gets its own forked serving
//     process, which serves it and ends; the listener never runs a client's
//     requests itself and never shares memory with a serving process except
//     the statistics block, whose fields it only counts into and reads for
//     the configuration-changed word. So nothing a client or a crashing
//     serving process does can corrupt what the listener decides with: the
//     child has a copy of the table and the lists, never the listener's.
//   - Signal handlers (server_signals.h) only set flags. SIGINT, SIGTERM and
//     SIGHUP stay blocked while the listener works and are let through only
//     inside its wait (ppoll with the saved mask), so a stop that arrives
//     just before the wait still ends the wait at once instead of after the
//     five-second tick; process_signals acts on the flags right after. A
//     serving process puts its own handlers in place at the fork (SIGTERM
//     and SIGINT end its session in order, SIGHUP is ignored).
//   - The stop ends the sessions before the listener exits: SIGTERM to each
//     serving process, each reaped with its audit line as it ends, SIGKILL
//     after a grace for any still running (kivs_end_serving_processes). The
//     listener stays the one writer of its sessions' DISCONNECT lines, so
//     no line is lost or written twice, and no session runs on unseen by a
//     later listener's limits.
//   - The exit status of a serving process is its only message to the
//     listener, with one named meaning each (classify_child_status):
//     0 normal end, 201 logon refused, 202 the peer does not speak the
//     protocol (automatic deny), a signal: killed; every end frees its
//     record and counts a disconnect.
//   - Reaping never blocks: waitpid with WNOHANG at the idle tick, before an
//     accept once more than ten connections came since the last reap, and
//     inside the limit checks for the records they count. A serving process
//     that has ended stays a zombie at most until the next of these.
//   - Refused connections get one frame and an orderly close that never
//     holds the listener: the frame is sent without waiting, and the drain
//     before the close happens inside the listener's own wait, stepped by
//     the runtime's drain-and-close (rpc_drain.h) within its two bounds.
//   - SIGPIPE is ignored: a write to a vanished peer is an error return.
#include "listener/listener.h"

#include "reports/audit.h"
#include "reports/events.h"
#include "access/ip_acl.h"
#include "settings/listener_settings.h"
#include "settings/server_flags.h"
#include "listener/server_signals.h"
#include "reports/server_stats.h"
#include "reports/startup_log.h"

#include "rpc_drain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

constexpr int fatal_pause_seconds = 5;

// A refused peer gets the runtime's byte bound and the listener's own,
// shorter, time bound.
constexpr RpcDrainLimits refused_drain{KIVS_REFUSED_LINGER_MS, RPC_DRAIN_BYTES};

struct listener_state {
    std::vector<RpcDrain> lingering;  // refused connections still closing
    sigset_t wait_mask{};       // the mask inside the wait
    bool have_wait_mask = false;
    kivs_accept_fn accept_routine = nullptr;
};

listener_state state;

int system_accept(int listen_socket, sockaddr *address, socklen_t *length)
{
    return ::accept(listen_socket, address, length);
}

bool auditing()
{
    return (ini_flags & KIVS_FLAG_AUDIT_ODBC_ACCESS) != 0;
}

const char *or_null(const char *text)
{
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

void close_lingering_at(std::size_t i)
{
    rpc_drain_close(&state.lingering[i]);
    state.lingering.erase(state.lingering.begin() + static_cast<std::ptrdiff_t>(i));
}

void close_expired_lingering()
{
    for (std::size_t i = 0; i < state.lingering.size();) {
        if (rpc_drain_wait_ms(&state.lingering[i]) == 0)
            close_lingering_at(i);
        else
            ++i;
    }
}

int milliseconds_until(steady::time_point from, steady::time_point to)
{
    if (to <= from)
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count() + 1;
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void reread_settings()
{
    const char *message = nullptr;
    if (read_listener_settings(true, &message) != 0)
        report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_GENERAL, message, nullptr);
    // Each list is built aside and only then replaces the one in force, so
    // a failed build leaves the listener with the lists it had.
    struct {
        const char *text;
        ip_acl_entry **list;
    } lists[] = {{ini_allow_list, &kivs_allow_list}, {ini_deny_list, &kivs_deny_list}};
    for (auto &l : lists) {
        ip_acl_entry *rebuilt = nullptr;
        if (kivs_create_ip_acl(nullptr, l.text, &rebuilt, &message) != 0) {
            kivs_free_ip_acl(&rebuilt);
            report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_GENERAL, message, nullptr);
            continue;
        }
        kivs_free_ip_acl(l.list);
        *l.list = rebuilt;
    }
}

void check_configuration(server_stats *stats)
{
    if (new_configuration(stats) == 0)
        return;
    mtlog("Configuration changed - rereading\n");
    reread_settings();
}

void idle_tick(thread_entry **list, server_stats *stats, int *counter)
{
    mtlog("select timeout\n");
    if ((ini_flags & KIVS_FLAG_SHOW_PROCESS_TIME) != 0 && stats != nullptr) {
        double system_seconds = 0;
        double user_seconds = 0;
        kivs_process_times(0, &system_seconds, &user_seconds);
        stats->system_cpu = system_seconds;
        stats->user_cpu = user_seconds;
    }
    cleanup_exited_threads(list, stats, ini_flags, counter);
    check_configuration(stats);
}

// A connection that passed the address lists but not a limit.
void refuse_after_limit(int socket, server_stats *stats, const char *text, const char *second)
{
    update_stats(stats, STATS_CONNECTION_ENDED, 0, nullptr, nullptr);
    kivs_refuse_connection(socket, text, second);
}

void refuse_no_entry(int socket, int rc, server_stats *stats, const char *client_ip, const char *host)
{
    mtlog("Failed to create new thread entry, %d\n", rc);
    char reason[128];
    switch (rc) {
    case -1: {
        std::snprintf(reason, sizeof reason, "insufficient virtual memory");
        const std::string size = std::to_string(sizeof(thread_entry));
        report_event(stats, nullptr, EV_SEVERITY_ERROR, EV_NO_MEMORY, size.c_str(), "thread entry");
        break;
    }
    case -2: std::snprintf(reason, sizeof reason, "MaxThreadCount %lu reached",
                           static_cast<unsigned long>(ini_max_thread_count));
        break;
    default: std::snprintf(reason, sizeof reason, "unknown error"); break;
    }
    char text[256];
    std::snprintf(text, sizeof text, "Unable to create new thread entry - %s", reason);
    if (rc == -2) {
        report_event(stats, nullptr, EV_SEVERITY_WARNING, EV_CLIENT_REFUSED, text, nullptr);
        if (auditing())
            audit_event(AUDIT_REFUSED_MAXCONCURRENT, client_ip, host);
    } else if (rc != -1) {
        report_event(stats, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, text, nullptr);
    }
    refuse_after_limit(socket, stats, text, nullptr);
}

// The serving process's side of the fork: nothing of the listener's
// machinery stays with it. Its own signal handlers are in place before its
// signals are let through, so a stop sent at once already ends the session.
void become_serving_process(int listen_socket, int client_socket)
{
    kivs_serving_signals(client_socket);
    // The table is the listener's to signal and reap: the serving process
    // frees its copy, so that it can never signal a sibling.
    free_thread_entries(&kivthreads_ll);
    if (state.have_wait_mask)
        sigprocmask(SIG_SETMASK, &state.wait_mask, nullptr);
    ::close(listen_socket);
    kivs_close_lingering(false);
}

// One admitted-or-refused connection; the accepted socket in a serving
// process, -1 in the listener.
int handle_connection(int listen_socket, int socket, const sockaddr_in &peer, thread_entry **list,
                      server_stats *stats, kivs_serve_fn serve)
{
    char client_ip[THREAD_CLIENT_IP_SIZE] = {};
    char host[NI_MAXHOST] = {};
    if (new_incoming_connection(socket, list, stats, peer, client_ip, host, sizeof host, stdout) != 0)
        return -1;
    const char *host_name = or_null(host);
    thread_entry *entry = nullptr;
    const int rc = create_new_thread_entry(list, ini_max_thread_count, &entry, stats, ini_flags);
    if (rc != 0) {
        if (entry != nullptr)
            entry->in_use = 0;
        refuse_no_entry(socket, rc, stats, client_ip, host_name);
        return -1;
    }
    entry->in_use = 0;
    if (ini_max_client_connect != 0) {
        mtlog("Checking max concurrent connections with %lu\n", static_cast<unsigned long>(ini_max_client_connect));
        std::uint32_t count = 0;
        if (check_client_concurrent_limit(client_ip, ini_max_client_connect, list, stats, &count, ini_flags) == 0) {
            char text[128];
            std::snprintf(text, sizeof text, "%s already has %lu active connections", client_ip,
                          static_cast<unsigned long>(count));
            report_event(stats, nullptr, EV_SEVERITY_WARNING, EV_CLIENT_REFUSED, text, nullptr);
            if (auditing())
                audit_event(AUDIT_REFUSED_MAXCLIENTCONNECT, client_ip, host_name);
            refuse_after_limit(socket, stats, "MaxClientConnect reached. ", text);
            return -1;
        }
    }
    init_new_thread_entry(socket, entry, client_ip, host_name);
    mtlog("Multiprocess\n");
    const int started = start_new_process(entry);
    if (started == 1) {
        listener_client client{};
        std::memcpy(client.client_ip, entry->client_ip, sizeof client.client_ip);
        std::memcpy(client.client_name, entry->client_name, sizeof client.client_name);
        become_serving_process(listen_socket, socket);  // frees entry with the table
        if (serve == nullptr)
            return socket;
        const int status = serve(socket, client);
        std::fflush(nullptr);
        _exit(status & 0xFF);
    }
    if (started == 0) {
        std::fputs("Failed to create/start process\n", stderr);
        closedown_and_exit(2, listen_socket, socket);
    }
    mtlog("Process %d started\n", started);
    entry->in_use = 1;
    update_stats(stats, STATS_PROCESS_STARTED, 0, nullptr, nullptr);
    return -1;
}

[[noreturn]] void fatal_stop(int listen_socket)
{
    // Signals stay blocked here: a stop during the pause ends the same way.
    unsigned left = fatal_pause_seconds;
    while (left > 0)
        left = ::sleep(left);
    closedown_and_exit(1, listen_socket, -1);
}

}  // namespace

bool kivs_accept_error_is_transient(int error)
{
    // Linux's accept passes on errors that belong to the one queued
    // connection (it died or its route went away); they say nothing about
    // the listening socket. EAGAIN: the connection left the queue between
    // the wait and the accept.
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
#ifdef ENONET
    case ENONET:
#endif
    case ETIMEDOUT: return true;
    default: return false;
    }
}

void test_set_accept_routine(kivs_accept_fn accept_routine)
{
    state.accept_routine = accept_routine;
}

int start_listening(std::uint32_t port, int *socket_out)
{
    mtlog("Starting to listen on port %d\n", static_cast<int>(port));
    // Close-on-exec: no program the HTTP process starts inherits it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_CREATE_SOCKET, std::strerror(errno), nullptr);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    in_addr wanted{};
    if (ini_ipaddress[0] != '\0' && ::inet_pton(AF_INET, ini_ipaddress, &wanted) == 1)
        address.sin_addr = wanted;
    address.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        char text[300];
        std::snprintf(text, sizeof text, "(%d), %s", static_cast<int>(port), std::strerror(errno));
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_BIND, text, nullptr);
        ::close(fd);
        return -1;
    }
    const int backlog = static_cast<int>(std::min<std::uint32_t>(ini_listen_backlog, INT_MAX));
    if (::listen(fd, backlog) != 0) {
        char text[300];
        std::snprintf(text, sizeof text, "(%d), %s\n", static_cast<int>(port), std::strerror(errno));
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_LISTEN, text, nullptr);
        ::close(fd);
        return -1;
    }
    // Non-blocking: a connection that vanishes between the wait and the
    // accept must not leave the listener stuck in accept.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    *socket_out = fd;
    return 0;
}

int wait_for_connection(int listen_socket)
{
    const steady::time_point tick = steady::now() + std::chrono::seconds(KIVS_SELECT_TIMEOUT_IN_SECONDS);
    std::vector<pollfd> fds;
    for (;;) {
        close_expired_lingering();
        int ms = milliseconds_until(steady::now(), tick);
        fds.assign(1, pollfd{listen_socket, POLLIN, 0});
        for (const RpcDrain &l : state.lingering) {
            ms = std::min(ms, rpc_drain_wait_ms(&l));
            fds.push_back(pollfd{l.fd, POLLIN, 0});
        }
        const timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        const int ready = ::ppoll(fds.data(), fds.size(), &ts, state.have_wait_mask ? &state.wait_mask : nullptr);
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        // Refused peers first: what they sent is drained, and those that
        // closed are closed (indexes: fds[i + 1] is lingering[i]).
        for (std::size_t i = fds.size() - 1; i >= 1; --i)
            if (fds[i].revents != 0 && rpc_drain_step(&state.lingering[i - 1]))
                close_lingering_at(i - 1);
        if (fds[0].revents != 0)
            return 1;
        if (steady::now() >= tick)
            return 0;
    }
}

long send_error_text(int socket, const char *text, const char *second)
{
    char frame[KIVS_REFUSAL_FRAME_MAX];
    std::memset(frame, 0xFF, 4);
    std::size_t at = 4;
    const std::size_t room = sizeof frame - 1;  // the terminator's byte stays free
    for (const char *part : {text, second}) {
        if (part == nullptr)
            continue;
        const std::size_t n = std::min(std::strlen(part), room - at);
        std::memcpy(frame + at, part, n);
        at += n;
    }
    frame[at++] = '\0';
    return static_cast<long>(::send(socket, frame, at, MSG_NOSIGNAL | MSG_DONTWAIT));
}

void kivs_refuse_connection(int socket, const char *text, const char *second)
{
    if (send_error_text(socket, text, second) < 0)
        mtlog("\tsending the refusal failed - %s\n", std::strerror(errno));
    const RpcDrain drain = rpc_drain_begin(socket, refused_drain);
    if (drain.write_error != 0)
        mtlog("\tshutdown for write failed - %s\n", std::strerror(drain.write_error));
    if (state.lingering.size() >= KIVS_MAX_REFUSED_LINGERING)
        close_lingering_at(0);
    state.lingering.push_back(drain);
}

void kivs_close_lingering(bool orderly)
{
    while (!state.lingering.empty()) {
        if (orderly)
            close_lingering_at(0);
        else {
            // Not a shutdown: that would end the listener's copy of the
            // connection too.
            ::close(state.lingering.front().fd);
            state.lingering.erase(state.lingering.begin());
        }
    }
}

int new_incoming_connection(int socket, thread_entry **list, server_stats *stats, const sockaddr_in &peer,
                            char *client_ip, char *host_name, std::size_t host_size, std::FILE *out)
{
    mtlog("Connection accepted\n");
    update_stats(stats, STATS_CONNECTION_ACCEPTED, count_entries_in_use(*list), nullptr, nullptr);
    if (::inet_ntop(AF_INET, &peer.sin_addr, client_ip, THREAD_CLIENT_IP_SIZE) == nullptr)
        client_ip[0] = '\0';
    if (host_size > 0)
        host_name[0] = '\0';
    if ((ini_flags & KIVS_FLAG_REVERSE_LOOKUP) != 0 && host_size > 0) {
        if (::getnameinfo(reinterpret_cast<const sockaddr *>(&peer), sizeof peer, host_name,
                          static_cast<socklen_t>(host_size), nullptr, 0, NI_NAMEREQD) != 0)
            host_name[0] = '\0';
    }
    const char *host = or_null(host_name);
    const std::string line =
        std::string("Connection from ") + client_ip + " (" + (host != nullptr ? host : "unknown") + ")\n";
    mtlog("%s", line.c_str());
    if (out != nullptr) {
        std::fputs(line.c_str(), out);
        std::fflush(out);
    }
    update_stats(stats, STATS_CLIENT_HOST, 0, &peer.sin_addr, host);
    if (auditing())
        audit_event(AUDIT_CONNECT, client_ip, host);
    if (kivs_check_access_control(client_ip, kivs_allow_list, kivs_deny_list, ACL_KIND_ADDRESS) != 0)
        return 0;
    mtlog("\tAccess Denied\n");
    report_event(stats, nullptr, EV_SEVERITY_WARNING, EV_CLIENT_DENIED, client_ip, "due to access control rule");
    update_stats(stats, STATS_CONNECTION_ENDED, 0, nullptr, nullptr);
    if (auditing())
        audit_event(AUDIT_REFUSED_BY_RULE, client_ip, host);
    kivs_refuse_connection(socket, "Client denied access due to access control rule.", nullptr);
    return -1;
}

int start_new_process(thread_entry *entry)
{
    mtlog("start_new_process for %s\n", entry->client_ip);
    entry->flags |= THREAD_FLAG_FORKED;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        mtlog("\tfork failed - %s\n", std::strerror(error));
        std::fprintf(stderr, "Failed to fork for child process\n- %s\n", std::strerror(error));
        static constexpr char banner[] = "***** Quillmar KIV ODBC Gateway, Service startup failed : \n";
        const char *reason = std::strerror(error);
        ::send(entry->socket, banner, sizeof banner - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::send(entry->socket, reason, std::strlen(reason), MSG_NOSIGNAL | MSG_DONTWAIT);
        entry->handle = 0;
        return 0;
    }
    if (pid == 0) {
        // The audit descriptor stays open: the serving process appends its
        // lines through it after switching to the logged-on user.
        mtlog_close();
        reset_event_state();
        return 1;
    }
    mtlog("\tNew process %d\n", static_cast<int>(pid));
    entry->handle = static_cast<std::int32_t>(pid);
    entry->pid = pid;
    ::close(entry->socket);
    return static_cast<int>(pid);
}

int kivs_listen_loop(int listen_socket, server_stats *stats, kivs_serve_fn serve)
{
    // A write to a vanished peer is an error return, never a death; the
    // serving processes inherit the disposition.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    state.have_wait_mask = sigprocmask(SIG_BLOCK, &stop_signals, &state.wait_mask) == 0;
    if (state.have_wait_mask) {
        // Inside the wait the stop signals always get through, whatever
        // mask the listener was started with.
        sigdelset(&state.wait_mask, SIGINT);
        sigdelset(&state.wait_mask, SIGTERM);
        sigdelset(&state.wait_mask, SIGHUP);
    }
    thread_entry *list = kivthreads_ll;
    int counter = 0;
    const kivs_accept_fn accept_routine = state.accept_routine != nullptr ? state.accept_routine : system_accept;
    for (;;) {
        const int ready = wait_for_connection(listen_socket);
        const int wait_error = errno;
        process_signals(listen_socket, stats);
        if (ready < 0) {
            mtlog("select returns error %d\n", wait_error);
            std::fprintf(stderr, "Failed to select on listening socket\n-%s\n", std::strerror(wait_error));
            fatal_stop(listen_socket);
        }
        if (ready == 0) {
            idle_tick(&list, stats, &counter);
            continue;
        }
        if (++counter > KIVS_MAX_CONNECTIONS_UNTIL_CLEANUP) {
            cleanup_exited_threads(&list, stats, ini_flags, &counter);
            check_configuration(stats);
        }
        mtlog("Connection attempt, accepting\n");
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int socket = accept_routine(listen_socket, reinterpret_cast<sockaddr *>(&peer), &length);
        if (socket < 0) {
            const int error = errno;
            mtlog("Failed to accept\n");
            if (kivs_accept_error_is_transient(error)) {
                if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)
                    mtlog("\tthe queued connection failed - %s\n", std::strerror(error));
                continue;
            }
            std::fprintf(stderr, "Failed to accept incoming connection\n- %s\n", std::strerror(error));
            fatal_stop(listen_socket);
        }
        // The accepted socket blocks, whatever the listening socket does.
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
        const int served = handle_connection(listen_socket, socket, peer, &list, stats, serve);
        if (served >= 0)
            return served;  // in the serving process, without a serve function
    }
}

int kivs_standalone_listener(std::uint32_t port, server_stats *stats, kivs_serve_fn serve)
{
    std::signal(SIGPIPE, SIG_IGN);
    int listen_socket = -1;
    if (start_listening(port, &listen_socket) != 0)
        return -3;
    if (stats != nullptr)
        stats->port = static_cast<std::uint16_t>(port & 0xFFFF);
    return kivs_listen_loop(listen_socket, stats, serve);
}

int kivs_run_listener(std::uint32_t port, server_stats *stats)
{
    return kivs_standalone_listener(port, stats, nullptr);
}

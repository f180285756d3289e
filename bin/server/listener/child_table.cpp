// The listener's table of serving processes; see child_table.h.
//
// Only the listener changes the list. A serving process gets a copy of it at
// the fork and never touches the listener's, so nothing a child does can
// corrupt it; the only thing the listener learns from a child is its exit
// status, read here with a non-blocking wait.
#include "listener/child_table.h"

#include "reports/audit.h"
#include "reports/events.h"
#include "access/ip_acl.h"
#include "settings/listener_settings.h"
#include "reports/server_clock.h"
#include "settings/server_flags.h"
#include "reports/server_stats.h"
#include "reports/startup_log.h"

#include "service/net_connection.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include <sys/wait.h>

thread_entry *kivthreads_ll = nullptr;

namespace {

bool auditing(std::uint32_t flags)
{
    return (flags & KIVS_FLAG_AUDIT_ODBC_ACCESS) != 0;
}

// Copies text into a fixed field, cut to fit, always terminated.
void copy_field(char *out, std::size_t size, const char *text)
{
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// The record's serving process is gone: the listener's bookkeeping of a
// disconnect, then the record is free.
void release_entry(thread_entry *entry, std::uint32_t flags)
{
    if (auditing(flags))
        audit_event(AUDIT_DISCONNECT, entry->client_ip, entry->client_name);
    entry->in_use = 0;
}

void react_to_end(thread_entry *entry, server_stats *stats, std::uint32_t flags, int wait_status)
{
    switch (classify_child_status(wait_status)) {
    case child_end::logon_refused:
        // The serving process raised the event of each refusal itself.
        if (auditing(flags))
            audit_event(AUDIT_AUTH_DENIED, entry->client_ip, entry->client_name);
        break;
    case child_end::not_quillrpc:
        if ((flags & KIVS_FLAG_AUTO_DENY_NON_KIV_CLIENTS) != 0 && entry->client_ip[0] != '\0')
            kivs_auto_deny_client(entry->client_ip, stats);
        break;
    case child_end::normal:
    case child_end::killed: break;
    }
}

// A record whose serving process the listener may signal: never a pid of 0
// or below, which would reach a whole process group or every process.
bool signallable(const thread_entry *e)
{
    return e->in_use != 0 && e->pid > 0;
}

void signal_live(thread_entry *list, int signal)
{
    for (thread_entry *e = list; e != nullptr; e = e->next)
        if (signallable(e))
            ::kill(e->pid, signal);
}

// Reaps the list until no serving process is left in it or ms have passed;
// true when none is left.
bool reaped_within(thread_entry *list, server_stats *stats, std::uint32_t flags, int ms)
{
    using steady = std::chrono::steady_clock;
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (thread_entry *e = list; e != nullptr; e = e->next)
            exited_thread(e, stats, flags);
        if (count_entries_in_use(list) == 0)
            return true;
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void unlink_after(thread_entry **list, thread_entry *prev, thread_entry *entry)
{
    if (prev == nullptr)
        *list = entry->next;
    else
        prev->next = entry->next;
}

}  // namespace

child_end classify_child_status(int wait_status)
{
    if (!WIFEXITED(wait_status))
        return child_end::killed;
    switch (WEXITSTATUS(wait_status)) {
    case KIVS_STATUS_LOGON_REFUSED: return child_end::logon_refused;
    case KIVS_STATUS_NOT_QUILLRPC: return child_end::not_quillrpc;
    default: return child_end::normal;
    }
}

std::uint32_t count_entries_in_use(const thread_entry *list)
{
    std::uint32_t n = 0;
    for (const thread_entry *e = list; e != nullptr; e = e->next)
        if (e->in_use != 0)
            ++n;
    return n;
}

int create_new_thread_entry(thread_entry **list, std::uint32_t max_threads, thread_entry **entry,
                            server_stats *stats, std::uint32_t flags)
{
    thread_entry *free_entry = nullptr;
    std::uint32_t live = 0;
    for (thread_entry *e = *list; e != nullptr; e = e->next) {
        if (e->in_use != 0 && max_threads != 0) {
            exited_thread(e, stats, flags);
            if (e->in_use != 0)
                ++live;
        }
        if (e->in_use == 0 && free_entry == nullptr) {
            free_entry = e;
            if (max_threads == 0)
                break;
        }
    }
    if (max_threads != 0 && live >= max_threads)
        return -2;
    if (free_entry == nullptr) {
        free_entry = new (std::nothrow) thread_entry{};
        if (free_entry == nullptr)
            return -1;
        free_entry->next = *list;
        *list = free_entry;
    }
    free_entry->start_time = static_cast<std::uint32_t>(kivs_now());
    kivthreads_ll = *list;
    *entry = free_entry;
    return 0;
}

int init_new_thread_entry(int socket, thread_entry *entry, const char *client_ip, const char *host_name)
{
    entry->timeout = ini_timeout;
    entry->socket = socket;
    entry->in_use = 0;
    entry->pid = 0;
    entry->flags = 0;
    copy_field(entry->client_ip, sizeof entry->client_ip, client_ip);
    copy_field(entry->client_name, sizeof entry->client_name, host_name != nullptr ? host_name : "unknown");
    entry->dsn[0] = '\0';
    return 0;
}

int check_client_concurrent_limit(const char *client_ip, std::uint32_t max_client_connect, thread_entry **list,
                                  server_stats *stats, std::uint32_t *count, std::uint32_t flags)
{
    std::uint32_t live = 0;
    if (max_client_connect != 0 && client_ip != nullptr) {
        for (thread_entry *e = *list; e != nullptr; e = e->next) {
            if (e->in_use == 0 || e->client_ip[0] == '\0')
                continue;
            if (std::strcmp(e->client_ip, client_ip) == 0) {
                exited_thread(e, stats, flags);
                if (e->in_use != 0)
                    ++live;
            }
            if (live >= max_client_connect) {
                *count = live;
                return 0;
            }
        }
    }
    *count = live;
    return 1;
}

void exited_thread(thread_entry *entry, server_stats *stats, std::uint32_t flags)
{
    if (entry->in_use == 0)
        return;
    int status = 0;
    const pid_t done = ::waitpid(entry->pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR))
        return;  // still running (or asked again at the next reap)
    if (done < 0) {
        std::fprintf(stderr, "Failed call to waitpid(%d,...)\n- %s\n", static_cast<int>(entry->pid),
                     std::strerror(errno));
        update_stats(stats, STATS_CONNECTION_ENDED, 0, nullptr, nullptr);
        release_entry(entry, flags);
        return;
    }
    if (WIFEXITED(status))
        mtlog("\tChild %d exited with code %d\n", static_cast<int>(entry->pid), WEXITSTATUS(status));
    else
        mtlog("Child %d did not exit normally - %d\n", static_cast<int>(entry->pid),
              WIFSIGNALED(status) ? WTERMSIG(status) : status);
    update_stats(stats, STATS_CONNECTION_ENDED, 0, nullptr, nullptr);
    react_to_end(entry, stats, flags, status);
    release_entry(entry, flags);
}

void cleanup_exited_threads(thread_entry **list, server_stats *stats, std::uint32_t flags, int *counter)
{
    if (counter != nullptr)
        *counter = 0;
    int spare = 0;
    thread_entry *prev = nullptr;
    thread_entry *e = *list;
    while (e != nullptr) {
        exited_thread(e, stats, flags);
        thread_entry *const next = e->next;
        if (e->in_use == 0) {
            ++spare;
            if (spare > KIVS_MAX_SPARE_SLOTS) {
                mtlog("Too many spare slots - considering freeing some\n");
                unlink_after(list, prev, e);
                delete e;
                e = next;
                continue;
            }
            if (prev != nullptr && prev->in_use != 0) {
                // Free records gather at the head, where the next
                // connection finds one first.
                unlink_after(list, prev, e);
                e->next = *list;
                *list = e;
                e = next;
                continue;
            }
        }
        prev = e;
        e = next;
    }
    kivthreads_ll = *list;
}

void kivs_end_serving_processes(thread_entry **list, server_stats *stats, std::uint32_t flags, int grace_ms)
{
    const std::uint32_t live = count_entries_in_use(*list);
    if (live == 0)
        return;
    mtlog("Ending %lu serving processes\n", static_cast<unsigned long>(live));
    signal_live(*list, SIGTERM);
    if (reaped_within(*list, stats, flags, grace_ms))
        return;
    signal_live(*list, SIGKILL);
    if (reaped_within(*list, stats, flags, KIVS_STOP_KILL_WAIT_MS))
        return;
    for (thread_entry *e = *list; e != nullptr; e = e->next) {
        if (e->in_use == 0)
            continue;
        mtlog("Child %d could not be reaped\n", static_cast<int>(e->pid));
        update_stats(stats, STATS_CONNECTION_ENDED, 0, nullptr, nullptr);
        release_entry(e, flags);
    }
}

void free_thread_entries(thread_entry **list)
{
    thread_entry *e = *list;
    while (e != nullptr) {
        thread_entry *const next = e->next;
        delete e;
        e = next;
    }
    *list = nullptr;
    kivthreads_ll = nullptr;
}

int kivs_auto_deny_client(const char *client_ip, server_stats *stats)
{
    const std::size_t used = std::strlen(ini_deny_list);
    const std::size_t add = 1 + std::strlen(client_ip);
    if (used + add + 1 > sizeof ini_deny_list) {
        // Saying the client was disabled when it was not would be a
        // failure reported as success.
        const std::string text = std::string("DenyList is full - client ") + client_ip + " not added";
        report_event(stats, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, text.c_str(), nullptr);
        return -1;
    }
    ini_deny_list[used] = ' ';
    std::memcpy(ini_deny_list + used + 1, client_ip, add);  // with its terminator
    ip_acl_entry *rebuilt = nullptr;
    const char *message = nullptr;
    if (kivs_create_ip_acl(nullptr, ini_deny_list, &rebuilt, &message) != 0) {
        kivs_free_ip_acl(&rebuilt);
        ini_deny_list[used] = '\0';  // text and list stay as they were
        report_event(stats, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, message, nullptr);
        return -1;
    }
    kivs_free_ip_acl(&kivs_deny_list);
    kivs_deny_list = rebuilt;
    report_event(stats, nullptr, EV_SEVERITY_WARNING, EV_AUTO_DENIED, client_ip, nullptr);
    return 0;
}

// The audit trail.
//
// How the trail is kept whole and out of reach of local users:
//   - The file is created 0640 by the server's privileged process (the
//     listener, or a serving process before it switches to the logged-on
//     user), opened with O_APPEND and O_NOFOLLOW, and only used when it is a
//     regular file owned by the opening user. No other user can open it for
//     writing, so no one but that owner can rewrite it.
//   - The descriptor is kept open, also across fork and across the serving
//     process's switch of user, so a serving process that writes a line after
//     the switch appends through the descriptor it already holds. Every line
//     is one write(2) on an O_APPEND descriptor, so lines of several
//     processes never mix.
//   - The daily move is left to a process that owns the file (an unprivileged
//     serving process keeps appending to the descriptor it has: its line is
//     never lost, at worst it lands in the previous day's file). The move is
//     made under an exclusive flock on "qmkiv_access.lock" beside the trail,
//     and only when the file under the current name is still the very file
//     (same device and inode) that this process has open. A second process
//     that arrives after the move finds a different file under the name and
//     only reopens it, so two processes rotating at midnight never move
//     today's new file over yesterday's. A dated name that already exists is
//     never overwritten: the move picks "_2", "_3" ... before ".log".
//   - A move or reopen that fails keeps the old descriptor, so the entry is
//     still written.
#include "reports/audit.h"

#include "reports/events.h"
#include "settings/server_settings.h"
#include "reports/server_clock.h"
#include "reports/server_files.h"
#include "reports/startup_log.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct event_name {
    int id;
    const char *name;
};

constexpr std::array<event_name, 10> event_names = {{
    {AUDIT_CONNECT, "CONNECT"},
    {AUDIT_REFUSED_BY_RULE, "REFUSED_BY_RULE"},
    {AUDIT_ODBC_CONNECT, "ODBC_CONNECT"},
    {AUDIT_REFUSED_MAXCLIENTCONNECT, "REFUSED_MAXCLIENTCONNECT"},
    {AUDIT_REFUSED_MAXCONCURRENT, "REFUSED_MAXCONCURRENT"},
    {AUDIT_DISCONNECT, "DISCONNECT"},
    {AUDIT_REFUSED_BY_DSN_RULE, "REFUSED_BY_DSN_RULE"},
    {AUDIT_AUTH_DENIED, "AUTH_DENIED"},
    {AUDIT_SERVER_SUSPENDED, "SERVER_SUSPENDED"},
    {AUDIT_SERVER_RESUMED, "SERVER_RESUMED"},
}};

constexpr const char *day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr const char audit_base[] = "qmkiv_access";
constexpr const char audit_name[] = "qmkiv_access.log";
constexpr const char lock_name[] = "qmkiv_access.lock";
constexpr mode_t audit_mode = 0640;
constexpr std::size_t max_field = 1024;  // a field from outside is cut here
constexpr int max_dated_suffix = 99;

struct audit_state {
    int fd = -1;
    char date[48] = {};  // DD_MM_YYYY of the day the file was opened
};

audit_state audit;

struct fd_guard {
    int fd;
    ~fd_guard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string dir_path(const char *name)
{
    return std::string(ini_log_dir) + "/" + name;
}

void date_text(char *out, std::size_t size, const std::tm &t)
{
    std::snprintf(out, size, "%.2d_%.2d_%.4d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
}

// A field as it goes into a line: blanks and control characters (a line
// break in a client-given name would forge a line) become "_".
std::string field_text(const char *text, const char *missing)
{
    std::string s(text != nullptr ? text : missing);
    if (s.size() > max_field)
        s.resize(max_field);
    for (char &c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            c = '_';
    return s;
}

int open_current()
{
    const std::string path = dir_path(audit_name);
    const int fd = open_server_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, audit_mode);
    if (fd < 0) {
        char reason[600];
        std::snprintf(reason, sizeof reason, "Failed to open for create/append - %s", std::strerror(errno));
        report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_FILE_ERROR, path.c_str(), reason);
    }
    return fd;
}

// A dated name that does not exist yet, or empty when all are taken.
std::string free_dated_name(const char *date)
{
    for (int n = 1; n <= max_dated_suffix; ++n) {
        char name[128];
        if (n == 1)
            std::snprintf(name, sizeof name, "%s_%s.log", audit_base, date);
        else
            std::snprintf(name, sizeof name, "%s_%s_%d.log", audit_base, date, n);
        const std::string path = dir_path(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            return path;
    }
    return {};
}

// Moves the file this process holds to its dated name when it is still the
// current one, then reopens the current name. Keeps the old descriptor on any
// failure.
void rotate(const char *today)
{
    struct stat mine {};
    if (::fstat(audit.fd, &mine) != 0 || mine.st_uid != ::geteuid())
        return;  // not ours to move: keep appending to what we hold
    const std::string lock_path = dir_path(lock_name);
    fd_guard lock{open_server_file(lock_path.c_str(), O_RDWR | O_CREAT, 0600)};
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX) != 0) {
        char reason[600];
        std::snprintf(reason, sizeof reason, "Failed to lock - %s", std::strerror(errno));
        report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_FILE_ERROR, lock_path.c_str(), reason);
        return;
    }
    const std::string current = dir_path(audit_name);
    struct stat cur {};
    if (::lstat(current.c_str(), &cur) == 0 && cur.st_dev == mine.st_dev && cur.st_ino == mine.st_ino) {
        mtlog("Day rollover - starting new audit trail file\n");
        const std::string dated = free_dated_name(audit.date);
        if (dated.empty() || ::rename(current.c_str(), dated.c_str()) != 0) {
            char reason[1200];
            std::snprintf(reason, sizeof reason, "Failed to rename to %s - %s",
                          dated.empty() ? "a dated name" : dated.c_str(),
                          dated.empty() ? "every dated name is taken" : std::strerror(errno));
            report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_FILE_ERROR, current.c_str(), reason);
            return;
        }
    }
    const int fresh = open_current();
    if (fresh < 0)
        return;
    ::close(audit.fd);
    audit.fd = fresh;
    std::snprintf(audit.date, sizeof audit.date, "%s", today);
}

// The descriptor to write today's line to, or -1.
int audit_fd_for(const std::tm &now)
{
    char today[48];
    date_text(today, sizeof today, now);
    if (audit.fd < 0) {
        audit.fd = open_current();
        if (audit.fd >= 0)
            std::snprintf(audit.date, sizeof audit.date, "%s", today);
    } else if (std::strcmp(audit.date, today) != 0) {
        rotate(today);
    }
    return audit.fd;
}

}  // namespace

const char *kivs_event_id2name(int id)
{
    for (const event_name &e : event_names)
        if (e.id == id)
            return e.name;
    return nullptr;
}

int kivs_event_name2id(const char *name)
{
    if (name == nullptr)
        return 0;
    for (const event_name &e : event_names)
        if (std::strcmp(e.name, name) == 0)
            return e.id;
    return 0;
}

int kiv_localtime_string(char *buffer, std::size_t size, const std::time_t *when, std::tm *out,
                         int options)
{
    const std::time_t t = when != nullptr ? *when : kivs_now();
    std::tm tm {};
    char zone[30] = {};
    bool have_zone = ::localtime_r(&t, &tm) != nullptr && std::strftime(zone, sizeof zone, "%Z", &tm) > 0;
    if (!have_zone) {
        ::gmtime_r(&t, &tm);
        std::snprintf(zone, sizeof zone, "GMT");
    }
    for (char *c = zone; *c != '\0'; ++c)
        if (*c == ' ')
            *c = '_';
    if ((options & 0x1) != 0)
        zone[0] = '\0';
    if (out != nullptr)
        *out = tm;
    if (buffer != nullptr && size > 0) {
        const int wday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
        const int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
        std::snprintf(buffer, size, "%s, %.2d %s %d %.2d:%.2d:%.2d %s", day_names[wday], tm.tm_mday,
                      month_names[mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
    }
    return 0;
}

std::size_t format_audit_line(char *out, std::size_t size, const char *time_text, int event,
                              const char *first, const char *second)
{
    const std::string a = field_text(first, "");
    const std::string b = field_text(second, "unknown");
    const char *t = time_text != nullptr ? time_text : "";
    int n = 0;
    switch (event) {
    case AUDIT_CONNECT:
    case AUDIT_REFUSED_BY_RULE:
    case AUDIT_REFUSED_MAXCLIENTCONNECT:
    case AUDIT_REFUSED_MAXCONCURRENT:
    case AUDIT_DISCONNECT:
    case AUDIT_REFUSED_BY_DSN_RULE:
        n = std::snprintf(out, size, "%s %s %s(%s)\n", t, kivs_event_id2name(event), a.c_str(), b.c_str());
        break;
    case AUDIT_AUTH_DENIED:
        n = std::snprintf(out, size, "%s %s %s(%s)\n", t, "AUTH_DENIED", a.c_str(), b.c_str());
        break;
    case AUDIT_SERVER_SUSPENDED:
    case AUDIT_SERVER_RESUMED:
        n = std::snprintf(out, size, "%s %s (PID=%s)\n", t, kivs_event_id2name(event), a.c_str());
        break;
    default:
        n = std::snprintf(out, size, "Unrecognised event\n");
        break;
    }
    if (n < 0)
        return 0;
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : (size > 0 ? size - 1 : 0);
}

void audit_event(int event, const char *first, const char *second)
{
    mtlog("audit_event(%d)\n", event);
    char when[128];
    std::tm now {};
    kiv_localtime_string(when, sizeof when, nullptr, &now, 0);
    const int fd = audit_fd_for(now);
    if (fd < 0)
        return;
    char line[3 * max_field];
    const std::size_t n = format_audit_line(line, sizeof line, when, event, first, second);
    if (n > 0 && ::write(fd, line, n) != static_cast<ssize_t>(n)) {
        char reason[600];
        std::snprintf(reason, sizeof reason, "Failed to write - %s", std::strerror(errno));
        report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_FILE_ERROR, audit_name, reason);
    }
}

void close_audit_file()
{
    if (audit.fd >= 0)
        ::close(audit.fd);
    audit = audit_state{};
}

bool audit_file_is_open()
{
    return audit.fd >= 0;
}

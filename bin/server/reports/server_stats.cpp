/*
 * Creates the shared statistics block, updates its counters and prints them as a report.
 * create_ipcshm comes first and yields the pointer that the other block functions take; they
 * accept null, so a process without a block can still call them. update_stats changes the live
 * block in place, while output_stats works from a private copy and forms the whole text in a
 * report_buffer before sending it to the stream and to a file. Counts and texts read back from the
 * block are bounded before use, because other processes can write to it.
 */
#include "reports/server_stats.h"

#include "kiv_paths.h"
#include "reports/server_clock.h"
#include "settings/server_flags.h"
#include "reports/startup_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include "reports/server_files.h"

namespace {

constexpr int key_project = 'e';
constexpr mode_t segment_mode = 0600;
// The 20 host lines take at most 72 bytes each, 1440 together, so a full report fits well within
// this size. Larger tables in the block would need a new sum.
constexpr std::size_t report_size = 8192;
int segment_id = -1;

// Returns null so that create_ipcshm can store the code and leave in one statement;
// attach_existing uses it for the store alone.
server_stats *fail(int *error, int code)
{
    if (error != nullptr)
        *error = code;
    return nullptr;
}

// A segment we did not make ourselves, or that others may reach, is never
// used: its contents (and the configuration-changed word) would be theirs.
bool segment_is_ours(int id)
{
    shmid_ds ds {};
    if (::shmctl(id, IPC_STAT, &ds) != 0)
        return false;
    // Both creator and current owner must match, since ownership can be changed after creation.
    // Mode 0600 & 077 gives 0 and passes, while 0640 & 077 gives 040 and is refused. The size is
    // compared exactly because shmget also accepts a segment larger than the one asked for.
    return ds.shm_perm.cuid == ::geteuid() && ds.shm_perm.uid == ::geteuid() &&
           (ds.shm_perm.mode & 077) == 0 && ds.shm_segsz == sizeof(server_stats);
}

int attach_existing(key_t key, int *error)
{
    const int id = ::shmget(key, sizeof(server_stats), segment_mode);
    if (id < 0) {
        // errno is saved first because fprintf may change it.
        const int e = errno;
        std::fprintf(stderr, "Shared memory exists but can't map it\n%s\n", std::strerror(e));
        fail(error, e);
        return -1;
    }
    if (!segment_is_ours(id)) {
        std::fprintf(stderr, "Shared memory exists but can't map it\n%s\n",
                     "the segment was not created by this user with owner-only access");
        fail(error, EPERM);
        return -1;
    }
    return id;
}

struct report_buffer {
    char text[report_size] = {};
    std::size_t used = 0;

    // Appends a whole line, or nothing when it does not fit.
    [[gnu::format(printf, 2, 3)]] bool add(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text + used, sizeof text - used, format, args);
        va_end(args);
        // vsnprintf returns the length without the NUL, so a result equal to the space left is
        // already too long: 10 free bytes hold 9 characters.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - used) {
            // vsnprintf has already written the part that fitted; putting the NUL back at used
            // removes it from the text.
            text[used] = '\0';
            return false;
        }
        used += static_cast<std::size_t>(n);
        return true;
    }
};

std::string_view bounded(const char *field, std::size_t size)
{
    // Stops at size - 1 even when the field has no NUL, so a 16-byte address yields at most 15
    // characters.
    return {field, strnlen(field, size - 1)};
}

void ctime_text(char *out, std::size_t size, std::uint32_t when)
{
    const std::time_t t = when;
    char buf[32] = {};
    if (::ctime_r(&t, buf) == nullptr)
        std::snprintf(buf, sizeof buf, "unknown");
    buf[24] = '\0';  // the 24-character form without its newline
    std::snprintf(out, size, "%s", buf);
}

}  // namespace

server_stats *create_ipcshm(int *error)
{
    const char *key_file = kiv_paths::shm_key_file;
    mtlog("Creating shared memory\n");
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report on the target.
    if (::lstat(key_file, &st) == 0 && S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "%s is a symbolic link - this is a security risk\n", key_file);
        std::fprintf(stderr, "Aborting startup\n");
        return fail(error, ELOOP);
    }
    // The file is needed only as a name for ftok, so it stays empty and is closed at once. An
    // existing file is the normal case on later starts, hence EEXIST is not an error.
    const int fd = ::open(key_file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        const int e = errno;
        std::fprintf(stderr, "Failed to create %s\n", key_file);
        return fail(error, e);
    }
    // Exists: it must still be a plain file, not something swapped in since.
    if (::lstat(key_file, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno != 0 ? errno : EINVAL;
        if (S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "%s is a symbolic link - this is a security risk\n", key_file);
            std::fprintf(stderr, "Aborting startup\n");
        } else {
            std::fprintf(stderr, "Failed to create %s\n", key_file);
        }
        return fail(error, e);
    }
    // ftok derives the key from the identity of the file together with key_project, so the file
    // must exist by now, and replacing it can change the key.
    const key_t key = ::ftok(key_file, key_project);
    if (key == static_cast<key_t>(-1)) {
        const int e = errno;
        std::fprintf(stderr, "Failed to ftok(%s)\n", key_file);
        return fail(error, e);
    }
    // IPC_EXCL makes an existing segment fail with EEXIST, so that it passes through the ownership
    // checks of attach_existing instead of being taken over unseen.
    int id = ::shmget(key, sizeof(server_stats), IPC_CREAT | IPC_EXCL | segment_mode);
    if (id < 0) {
        if (errno != EEXIST) {
            const int e = errno;
            std::fprintf(stderr, "Failed to create shared memory\n");
            return fail(error, e);
        }
        id = attach_existing(key, error);
        if (id < 0)
            return nullptr;
    }
    void *address = ::shmat(id, nullptr, 0);
    // shmat reports failure as -1 cast to a pointer, not as null.
    if (address == reinterpret_cast<void *>(-1)) {
        const int e = errno;
        std::fprintf(stderr, "Failed to attach to shared memory\n");
        return fail(error, e);
    }
    // Removal is marked after the attach, because a segment with no attachments would be destroyed
    // at once. From here the system frees it at the last detach, even when the processes are
    // killed.
    if (::shmctl(id, IPC_RMID, nullptr) != 0) {
        const int e = errno;
        std::fprintf(stderr, "Failed to mark shared memory destroyed on last detach\n");
        ::shmdt(address);
        return fail(error, e);
    }
    // Recorded only after every step has succeeded, so a failed call leaves the earlier value.
    segment_id = id;
    auto *block = static_cast<server_stats *>(address);
    // A segment taken over through attach_existing can still hold the counters of an earlier run.
    std::memset(block, 0, sizeof *block);
    return block;
}

int ipcshm_id()
{
    return segment_id;
}

void update_stats(server_stats *block, int kind, std::uint32_t records_in_use, const in_addr *peer,
                  const char *host_name)
{
    if (block == nullptr)
        return;
    switch (kind) {
    case STATS_CONNECTION_ACCEPTED:
        ++block->total_connections;
        block->last_connect_time = static_cast<std::uint32_t>(kivs_now());
        // The active count is rebuilt from the caller's records instead of being incremented, so
        // any drift is corrected at the next connection. With 3 records in use it becomes 4, the
        // extra one being the connection just accepted.
        block->active_processes = 1 + records_in_use;
        if (block->active_processes > block->peak_active)
            block->peak_active = block->active_processes;
        break;
    case STATS_CLIENT_HOST: {
        if (peer == nullptr)
            return;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, peer, address, sizeof address);
        // host_count lives in shared memory, so it is limited to the table size before it is used
        // as an index.
        const std::uint32_t used = block->host_count < KIVS_MAX_HOST_ENTRIES ? block->host_count
                                                                            : KIVS_MAX_HOST_ENTRIES;
        for (std::uint32_t i = 0; i < used; ++i) {
            stats_host_entry &h = block->hosts[i];
            if (bounded(h.address, sizeof h.address) == address) {
                ++h.connections;
                return;
            }
        }
        // With a full table a new address is dropped, while the addresses already listed go on
        // being counted.
        if (used >= KIVS_MAX_HOST_ENTRIES)
            return;
        stats_host_entry &h = block->hosts[used];
        std::snprintf(h.address, sizeof h.address, "%s", address);
        std::snprintf(h.name, sizeof h.name, "%s", host_name != nullptr ? host_name : "unknown");
        h.connections = 1;
        // The count is raised after the entry's fields have been filled in.
        block->host_count = used + 1;
        break;
    }
    case STATS_PROCESS_STARTED:
        ++block->processes_started;
        break;
    case STATS_CONNECTION_ENDED:
        block->last_disconnect_time = static_cast<std::uint32_t>(kivs_now());
        // The counter is unsigned, so taking 1 from 0 would wrap to 4294967295.
        if (block->active_processes > 0)
            --block->active_processes;
        break;
    default:
        break;
    }
}

int new_configuration(server_stats *block)
{
    if (block == nullptr || block->config_changed == 0)
        return 0;
    // One word serves all edits, so several edits between two calls are reported as a single
    // change.
    block->config_changed = 0;
    return 1;
}

int kivs_process_times(int /*is_nt*/, double *system_seconds, double *user_seconds)
{
    tms t {};
    ::times(&t);
    // times() counts in clock ticks: 250 ticks at 100 per second give 2.5 seconds. The fallback of
    // 100 also keeps the divisor above zero. The time of child processes is held in other fields
    // of tms and is not included.
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        ticks = 100;
    if (system_seconds != nullptr)
        *system_seconds = static_cast<double>(t.tms_stime) / static_cast<double>(ticks);
    if (user_seconds != nullptr)
        *user_seconds = static_cast<double>(t.tms_utime) / static_cast<double>(ticks);
    return 0;
}

void output_stats(const server_stats *block, std::uint32_t flags, const char *log_dir, std::FILE *out)
{
    if (block == nullptr || !(flags & KIVS_FLAG_WRITE_STATS_ON_EXIT))
        return;
    // A copy, so that the report is consistent while children still write.
    server_stats s;
    std::memcpy(&s, block, sizeof s);
    const std::time_t now = kivs_now();
    // A clock set back before start_time gives an up time of 0 instead of a huge unsigned value.
    const unsigned long up = now > static_cast<std::time_t>(s.start_time)
                                 ? static_cast<unsigned long>(now - s.start_time) : 0;
    // For example, 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds, and
    // up_minutes is 1440 + 120 + 3 = 1563.
    const unsigned long days = up / 86400;
    const unsigned long hours = up % 86400 / 3600;
    const unsigned long minutes = up % 3600 / 60;
    const unsigned long seconds = up % 60;
    const unsigned long up_minutes = days * 1440 + hours * 60 + minutes;

    report_buffer r;
    r.add("Server up time %lu days, %lu hours, %lu minutes and %lu seconds\r\n", days, hours, minutes, seconds);
    if (flags & KIVS_FLAG_SHOW_PROCESS_TIME)
        r.add("Server CPU time(s): \t\t\tu=%2.2f k=%2.2f\r\n", s.user_cpu, s.system_cpu);
    r.add("Total Connections: \t\t\t%lu\r\n", static_cast<unsigned long>(s.total_connections));
    r.add("Total Threads/Processes: \t\t\t%lu\r\n", static_cast<unsigned long>(s.processes_started));
    r.add("Active Threads/Processes: \t\t\t%lu\r\n", static_cast<unsigned long>(s.active_processes));
    r.add("Peak concurrent Threads/Processes: \t\t%lu\r\n", static_cast<unsigned long>(s.peak_active));
    // Whole-number division drops the fraction: 3000 connections in 1563 minutes show as 1. During
    // the first minute the result is 0, which also avoids dividing by zero.
    r.add("Connections/minute: \t\t\t%lu\r\n",
          up_minutes > 0 ? static_cast<unsigned long>(s.total_connections) / up_minutes : 0UL);
    char when[64];
    ctime_text(when, sizeof when, s.last_connect_time);
    r.add("Last Connection time: \t\t%s\r\n", when);
    ctime_text(when, sizeof when, s.last_disconnect_time);
    r.add("Last Disconnect time: \t\t%s\r\n", when);
    r.add("\r\nDSN\tConnections\tTotal Time (s)\tConnections/minute\tAverage Time per connection (s)\t\r\n");
    for (const stats_dsn_entry &d : s.dsns) {
        const std::string name(bounded(d.name, sizeof d.name));
        // Skipping unused entries also keeps the average below from dividing by zero.
        if (d.connections == 0 || name.empty())
            continue;
        const unsigned long count = d.connections;
        // During the first minute the rate column shows the plain count. The average keeps two
        // decimals, so 50 seconds over 4 connections print as 12.50.
        r.add("%s\t%lu\t%lu\t%lu\t%.2f\t\r\n", name.c_str(), count, static_cast<unsigned long>(d.seconds),
              up_minutes > 0 ? count / up_minutes : count,
              static_cast<double>(d.seconds) / static_cast<double>(count));
    }
    if (s.dsns[0].connections == 0)
        r.add("No DSNs registered\r\n");
    r.add("\r\n");
    const std::uint32_t hosts = s.host_count < KIVS_MAX_HOST_ENTRIES ? s.host_count : KIVS_MAX_HOST_ENTRIES;
    r.add("Number of different client hosts: \t%lu\r\n", static_cast<unsigned long>(hosts));
    for (std::uint32_t i = 0; i < hosts; ++i) {
        const std::string address(bounded(s.hosts[i].address, sizeof s.hosts[i].address));
        const std::string name(bounded(s.hosts[i].name, sizeof s.hosts[i].name));
        // The first host line that does not fit ends the list.
        if (!r.add("\t%s (%s)\r\n", address.c_str(), name.c_str()))
            break;
    }
    r.add("\r\n");

    if (out != nullptr) {
        std::fwrite(r.text, 1, r.used, out);
        std::fflush(out);
    }
    std::tm lt {};
    ::localtime_r(&now, &lt);
    char stamp[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the additions. "%.2d" pads to two digits,
    // so hour 9 becomes 09 and the name keeps its width.
    std::snprintf(stamp, sizeof stamp, "%.2d_%.2d_%.2d_%.2d%.2d%.2d", lt.tm_mday, lt.tm_mon + 1,
                  lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
    char path[1200];
    std::snprintf(path, sizeof path, "%s/%s_%s.stats", log_dir != nullptr ? log_dir : "", "qmkiv_stats", stamp);
    // The name is exact to the second, so a second report within that second replaces the first
    // through O_TRUNC.
    const int fd = open_server_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0)
        return;
    const char *p = r.text;
    std::size_t left = r.used;
    // write may take only part of the text, so the loop goes on from where it stopped. An error or
    // a zero result ends it and leaves the file short, with no message to the caller.
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w <= 0)
            break;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// The standalone listener's table of serving processes: one thread_entry per
// forked serving process in a singly linked list that only the listener
// changes, the two connection limits evaluated on it, and the reaping of
// ended serving processes without blocking.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

struct server_stats;

inline constexpr int KIVS_SELECT_TIMEOUT_IN_SECONDS = 5;
inline constexpr int KIVS_MAX_CONNECTIONS_UNTIL_CLEANUP = 10;
inline constexpr int KIVS_MAX_SPARE_SLOTS = 5;
// The listener's stop: how long the serving processes have to end in order
// after SIGTERM, and how long those killed after it may take to be reaped.
inline constexpr int KIVS_STOP_GRACE_MS = 10000;
inline constexpr int KIVS_STOP_KILL_WAIT_MS = 2000;

inline constexpr std::size_t THREAD_CLIENT_IP_SIZE = 17;
inline constexpr std::size_t THREAD_CLIENT_NAME_SIZE = 32;
inline constexpr std::size_t THREAD_DSN_SIZE = 32;

// Bits of thread_entry::flags.
inline constexpr std::uint32_t THREAD_FLAG_FORKED = 0x1;  // a serving process was forked for it

struct thread_entry {
    std::uint32_t in_use;      // 1 while a serving process lives in this record
    pid_t pid;                 // the serving process
    std::int32_t handle;       // the fork's result as the listener saw it; 0 for a failed fork
    std::int32_t socket;       // the accepted descriptor (closed in the listener after the fork)
    std::uint32_t start_time;  // when the record was taken
    const char *timeout;       // the Timeout setting at the time (shared, not owned)
    std::uint32_t flags;       // THREAD_FLAG_*
    char client_ip[THREAD_CLIENT_IP_SIZE];      // dotted client address
    char client_name[THREAD_CLIENT_NAME_SIZE];  // reverse-lookup name (31 characters) or "unknown"
    char dsn[THREAD_DSN_SIZE];                  // stays empty in the listener's list
    thread_entry *next;
};

// A copy of the head of the listener's list.
extern thread_entry *kivthreads_ll;

// How a serving process ended, by its exit status (the listener's reaction
// depends only on this).
enum class child_end {
    normal,          // 0 or any other status: audit DISCONNECT
    logon_refused,   // 201: audit AUTH_DENIED (the serving process raised the events)
    not_quillrpc,    // 202: with AutoDenyNonKIVClients the address joins DenyList
    killed,          // ended by a signal
};

// The meaning of a raw wait status.
child_end classify_child_status(int wait_status);

// Records in use in the list.
std::uint32_t count_entries_in_use(const thread_entry *list);

// Gives a free record in *entry: the first free one, else a new zeroed one
// put at the head of *list. With max_threads non-zero the records in use are
// reaped first and counted: as many live serving processes as the limit
// gives -2 (no record). -1 when memory runs out. 0 otherwise (start_time
// set, kivthreads_ll updated).
int create_new_thread_entry(thread_entry **list, std::uint32_t max_threads, thread_entry **entry,
                            server_stats *stats, std::uint32_t flags);

// Fills a taken record for the connection: Timeout text, socket, in_use,
// pid and flags 0, client_ip (empty for null), client_name (the host name cut
// to 31 characters, or "unknown" for null). Returns 0.
int init_new_thread_entry(int socket, thread_entry *entry, const char *client_ip, const char *host_name);

// 1 admitted, 0 refused: a client is refused when it already has
// max_client_connect live serving processes (its records are reaped while
// they are counted). *count gets the live count found. A limit of 0 or an
// empty list admits.
int check_client_concurrent_limit(const char *client_ip, std::uint32_t max_client_connect, thread_entry **list,
                                  server_stats *stats, std::uint32_t *count, std::uint32_t flags);

// Reaps one record without blocking: a serving process that has ended frees
// its record after the listener's reaction to its exit status (statistics,
// events, audit lines, the automatic deny). A free record or a process still
// running: nothing.
void exited_thread(thread_entry *entry, server_stats *stats, std::uint32_t flags);

// Reaps every record, moves free records that follow records in use to the
// head and frees the free records beyond the fifth. *counter := 0.
void cleanup_exited_threads(thread_entry **list, server_stats *stats, std::uint32_t flags, int *counter);

// The listener's stop: every serving process in the list gets SIGTERM and is
// reaped as it ends, with the listener's reaction to its exit status and
// its audit line, for at most grace_ms; those still running then get SIGKILL
// and are reaped within KIVS_STOP_KILL_WAIT_MS. A process that even then
// cannot be reaped has its record released as a disconnect. So no session
// goes on without the listener, and none loses its audit line.
void kivs_end_serving_processes(thread_entry **list, server_stats *stats, std::uint32_t flags, int grace_ms);

// Frees every record (the listener's own stop, and tests).
void free_thread_entries(thread_entry **list);

// The automatic deny of a client that does not speak the protocol: " " and
// the address are appended to the DenyList text when they fit its buffer,
// the deny list is rebuilt from it (kept as it was when the rebuild fails)
// and event 0x80020341 names the address (with the block's last-event
// field). Returns 0 when the address was
// added, -1 otherwise (an event says why).
int kivs_auto_deny_client(const char *client_ip, server_stats *stats);

// The statistics block: one System V shared-memory segment that the
// listener creates before it forks anything, inherited by every serving
// process and by the HTTP administration process.
//
// The layout is fixed (2420 bytes, native byte order, times in seconds since
// the epoch). Writers use plain stores without a lock: each counter has one
// writer kind, lost updates are accepted, and nothing but display and the
// configuration-changed word depends on the values.
//
// Who can reach it: the segment is created 0600 under the key of the key
// file, never attached when another user made it, and marked for removal at
// once, so no process can attach it later by key; the block lives while a
// process that inherited the attachment lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct in_addr;

inline constexpr std::size_t KIVS_MAX_HOST_ENTRIES = 20;
inline constexpr std::size_t KIVS_MAX_DSN_ENTRIES = 10;

// The doubles sit at offsets that are multiples of 4 only.
#pragma pack(push, 4)

struct stats_host_entry {
    char address[16];         // dotted client address
    char name[52];            // reverse-lookup name or "unknown", at most 51 characters
    std::uint32_t connections;
};

struct stats_dsn_entry {
    char name[32];            // lower-cased, at most 31 characters; count 0 marks a free entry
    std::uint32_t connections;
    std::uint32_t seconds;    // total time of those connections
};

struct server_stats {
    std::uint32_t total_connections;   // listener, kind 1
    std::uint32_t active_processes;    // listener, kinds 1 and 4
    std::uint32_t processes_started;   // listener, kind 3
    std::uint32_t peak_active;         // listener, kind 1
    std::uint32_t last_connect_time;   // listener, kind 1
    std::uint32_t last_disconnect_time;  // listener, kind 4
    std::uint32_t start_time;          // listener at start
    std::uint32_t host_count;          // entries of hosts in use, at most 20
    stats_host_entry hosts[KIVS_MAX_HOST_ENTRIES];
    std::uint16_t port;                // listening port
    std::uint16_t reserved1;
    double system_cpu;                 // listener's system CPU seconds (ShowProcessTime)
    double user_cpu;                   // listener's user CPU seconds (ShowProcessTime)
    std::uint32_t reserved2;
    stats_dsn_entry dsns[KIVS_MAX_DSN_ENTRIES];
    char last_event[512];              // last event reported with the block
    std::uint32_t last_event_time;
    std::uint32_t config_changed;      // 1 after an accepted edit; the listener clears it
    std::uint32_t stop_request;        // nonzero asks the HTTP process to end its loop
};

#pragma pack(pop)

static_assert(sizeof(stats_host_entry) == 72);
static_assert(sizeof(stats_dsn_entry) == 40);
static_assert(sizeof(server_stats) == 2420);
static_assert(offsetof(server_stats, total_connections) == 0);
static_assert(offsetof(server_stats, active_processes) == 4);
static_assert(offsetof(server_stats, processes_started) == 8);
static_assert(offsetof(server_stats, peak_active) == 12);
static_assert(offsetof(server_stats, last_connect_time) == 16);
static_assert(offsetof(server_stats, last_disconnect_time) == 20);
static_assert(offsetof(server_stats, start_time) == 24);
static_assert(offsetof(server_stats, host_count) == 28);
static_assert(offsetof(server_stats, hosts) == 32);
static_assert(offsetof(server_stats, port) == 1472);
static_assert(offsetof(server_stats, system_cpu) == 1476);
static_assert(offsetof(server_stats, user_cpu) == 1484);
static_assert(offsetof(server_stats, dsns) == 1496);
static_assert(offsetof(server_stats, last_event) == 1896);
static_assert(offsetof(server_stats, last_event_time) == 2408);
static_assert(offsetof(server_stats, config_changed) == 2412);
static_assert(offsetof(server_stats, stop_request) == 2416);
static_assert(offsetof(stats_host_entry, name) == 16);
static_assert(offsetof(stats_host_entry, connections) == 68);
static_assert(offsetof(stats_dsn_entry, connections) == 32);
static_assert(offsetof(stats_dsn_entry, seconds) == 36);

// Kinds of update_stats.
inline constexpr int STATS_CONNECTION_ACCEPTED = 1;
inline constexpr int STATS_CLIENT_HOST = 2;
inline constexpr int STATS_PROCESS_STARTED = 3;
inline constexpr int STATS_CONNECTION_ENDED = 4;

// Creates, attaches and zeroes the block (key: ftok of the key file with
// 'e'), then marks it for removal. Null on failure, with the system error
// number in *error when error is given and the message on standard error:
// the key file is a symbolic link (or not a regular file), it cannot be
// created, the key cannot be made, a segment with the key already exists
// that this user did not create with owner-only access, or the system call
// fails.
server_stats *create_ipcshm(int *error);

// The identifier of the segment made by the last successful create_ipcshm
// of this process, -1 before.
int ipcshm_id();

// Listener updates (a null block is skipped):
//   STATS_CONNECTION_ACCEPTED: total + 1, last connection time := now,
//     active := 1 + records_in_use (the listener's live child records),
//     peak := max(peak, active);
//   STATS_CLIENT_HOST: the peer's dotted address is counted in its host
//     entry; a new address takes the next entry (host_name, cut to 51
//     characters, or "unknown" when null) while fewer than 20 are in use;
//   STATS_PROCESS_STARTED: started + 1;
//   STATS_CONNECTION_ENDED: last disconnection time := now, active - 1 (never
//     below 0).
void update_stats(server_stats *block, int kind, std::uint32_t records_in_use,
                  const in_addr *peer, const char *host_name);

// 1 once after the configuration-changed word was set (it is cleared), else
// 0; 0 without a block.
int new_configuration(server_stats *block);

// The calling process's own system and user CPU seconds; the flag has no
// effect. Returns 0.
int kivs_process_times(int is_nt, double *system_seconds, double *user_seconds);

// The statistics report, only when flags has WriteStatsOnExit: written to
// out (standard output at the stop) and to
// "<log_dir>/qmkiv_stats_DD_MM_YYYY_HHMMSS.stats" (skipped when it cannot be
// opened). A null block writes nothing.
void output_stats(const server_stats *block, std::uint32_t flags, const char *log_dir, std::FILE *out);

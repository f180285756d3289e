// The listener's settings: its table kiv_ini_settings, the process-wide
// variables it fills, and the hook moderate_ini_setting that acts on some
// values as they are read.
#pragma once

#include "settings/ini_settings.h"

#include <cstdint>

extern std::uint32_t ini_flags;               // Flags (default 0x8006)
extern std::uint32_t ini_port;                // Port (8888), listener only
extern std::uint32_t ini_port64;              // Port64, read, not used
extern char ini_ipaddress[100];               // IPAddress: address to bind to, empty: any
extern std::uint32_t ini_http_port;           // HTTPPort (8890), read, not used by the listener
extern std::uint32_t ini_logging;             // Logging; bit 0x800: start-up log
extern std::uint32_t ini_max_thread_count;    // MaxThreadCount, 0 unlimited
extern std::uint32_t ini_max_client_connect;  // MaxClientConnect, 0 unlimited
extern std::uint32_t ini_listen_backlog;      // ListenBacklog (20)
extern std::uint32_t ini_affinity;            // Affinity, no effect here
extern char ini_http_admin[100];              // HTTPAdmin ("disabled")
extern char ini_http_acl[100];                // HTTPNetworkAccess, validated by the hook
extern char ini_timeout[10];                  // Timeout ("7200"), idle seconds of a session
extern char ini_install_path[1024];           // Path
extern char ini_log_dir[1024];                // LogDir: directory of the server's own files
extern char ini_allow_list[4096];             // AllowList, blank-separated
extern char ini_deny_list[4096];              // DenyList, blank-separated
extern char ini_dsn_acl[4096];                // DSNACL items joined with ","

// The listener's table, ended by an entry with a null key.
extern ini_setting kiv_ini_settings[];

// The listener's hook, by key:
//   IPAddress: an address inet_addr rejects raises event 0xC0020201 (the
//     value stays);
//   HTTPNetworkAccess: a value that fails the strict address/mask check
//     raises event 0xC0020201 (the value stays);
//   Flags: AuditODBCAccess turned off closes the audit file; then
//     MultiProcess is set and ConnectionPooling cleared;
//   Logging: the start-up log is dropped; a value that falls to 0 from
//     non-zero closes the common log;
//   DSNACL: the data-source rules are rebuilt from the joined text by the
//     builder installed with set_dsn_acl_builder.
// Returns 0.
int moderate_ini_setting(ini_setting *entry, ini_trace_fn trace);

// The data-source rules builder that the DSNACL hook calls with the joined
// text (the access-list code installs it; null: none).
using dsn_acl_builder_fn = int (*)(const char *joined_text, ini_trace_fn trace);
void set_dsn_acl_builder(dsn_acl_builder_fn builder);

// The common log's close routine that the Logging hook calls (the common
// runtime's log_close unless a test installs another; null: none).
using log_close_fn = void (*)();
void set_log_close_routine(log_close_fn close);

// Reads kiv_ini_settings as the listener does: at start (again == false) and
// on a configuration change (again == true: a settings file that cannot be
// read then keeps every value in force). The hook is moderate_ini_setting,
// the trace the start-up log. Returns read_ini_settings's result.
int read_listener_settings(bool again, const char **message);

// The process-wide values of the server's settings, as last read (the
// listener's table in listener_settings.h fills them). Kept apart from the
// table and its hook so that what reads a value (the reports among them)
// depends on nothing that the hook calls.
#pragma once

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

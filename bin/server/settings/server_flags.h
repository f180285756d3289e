// The bits of the server's Flags setting, one mask read by the listener, the
// serving processes and the HTTP administration process. Bits 0x8 and 0x200
// have no name and no effect.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t KIVS_FLAG_AUTHENTICATION_DISABLED = 0x1;
inline constexpr std::uint32_t KIVS_FLAG_HTTP_SERVER = 0x2;
inline constexpr std::uint32_t KIVS_FLAG_MULTIPROCESS = 0x4;  // always set when Flags is read
inline constexpr std::uint32_t KIVS_FLAG_HIDE_SENSITIVE = 0x10;
inline constexpr std::uint32_t KIVS_FLAG_REVERSE_LOOKUP = 0x20;
inline constexpr std::uint32_t KIVS_FLAG_AUDIT_ODBC_ACCESS = 0x40;
inline constexpr std::uint32_t KIVS_FLAG_FREE_STMTS_ON_DISCONNECT = 0x80;
inline constexpr std::uint32_t KIVS_FLAG_SHOW_PROCESS_TIME = 0x100;
inline constexpr std::uint32_t KIVS_FLAG_HTTP_AUTH_ALL = 0x400;
inline constexpr std::uint32_t KIVS_FLAG_CONNECTION_POOLING = 0x800;  // no effect; the listener clears it
inline constexpr std::uint32_t KIVS_FLAG_LOG_FAILING_SQL = 0x1000;
inline constexpr std::uint32_t KIVS_FLAG_ALLOW_DB_BROWSE = 0x2000;
inline constexpr std::uint32_t KIVS_FLAG_AUTO_DENY_NON_KIV_CLIENTS = 0x4000;
inline constexpr std::uint32_t KIVS_FLAG_ALLOW_DSN_BROWSE = 0x8000;
inline constexpr std::uint32_t KIVS_FLAG_NO_STATUS_ARRAY_RESIZE = 0x10000;
inline constexpr std::uint32_t KIVS_FLAG_WRITE_STATS_ON_EXIT = 0x20000;

// The names that the settings editor shows, with their bits, in bit order.
struct kivs_flag_name {
    std::uint32_t bit;
    const char *name;
};

inline constexpr kivs_flag_name kivs_flag_names[] = {
    {KIVS_FLAG_AUTHENTICATION_DISABLED, "Authentication_Disabled"},
    {KIVS_FLAG_HTTP_SERVER, "HTTP_Server"},
    {KIVS_FLAG_MULTIPROCESS, "MultiProcess"},
    {KIVS_FLAG_HIDE_SENSITIVE, "HideSensitive"},
    {KIVS_FLAG_REVERSE_LOOKUP, "ReverseLookup"},
    {KIVS_FLAG_AUDIT_ODBC_ACCESS, "AuditODBCAccess"},
    {KIVS_FLAG_FREE_STMTS_ON_DISCONNECT, "FreeStmtsOnDisconnect"},
    {KIVS_FLAG_SHOW_PROCESS_TIME, "ShowProcessTime"},
    {KIVS_FLAG_HTTP_AUTH_ALL, "HTTPAuthAll"},
    {KIVS_FLAG_CONNECTION_POOLING, "ConnectionPooling"},
    {KIVS_FLAG_LOG_FAILING_SQL, "LogFailingSQL"},
    {KIVS_FLAG_ALLOW_DB_BROWSE, "AllowDBBrowse"},
    {KIVS_FLAG_AUTO_DENY_NON_KIV_CLIENTS, "AutoDenyNonKIVClients"},
    {KIVS_FLAG_ALLOW_DSN_BROWSE, "AllowDSNBrowse"},
    {KIVS_FLAG_NO_STATUS_ARRAY_RESIZE, "NoStatusArrayResize"},
    {KIVS_FLAG_WRITE_STATS_ON_EXIT, "WriteStatsOnExit"},
};

/*
 * Ties the listener's setting names to the process-wide variables they fill and acts on some
 * values as they arrive. read_listener_settings hands the table to read_ini_settings, which walks
 * it in order, stores a value and then calls moderate_ini_setting with the entry. The hook
 * therefore finds the new value in the target and, for numbers, the old one in previous. It warns
 * through an event, adjusts the value, closes a log or passes the text on. The data-source rules
 * builder has to be installed before the read that should use it.
 */
#include "settings/listener_settings.h"
#include "kiv_paths.h"

#include "reports/audit.h"
#include "reports/events.h"
#include "access/ip_syntax.h"
#include "kivlog.h"
#include "settings/server_flags.h"
#include "reports/startup_log.h"

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr std::uint32_t D = INI_HAS_DEFAULT;
constexpr std::uint32_t R = INI_REQUIRED;
constexpr std::uint32_t L = INI_LISTENER_ONLY;
constexpr std::uint32_t any = 0xFFFFFFFFu;

// While this is null, the DSNACL text is still stored but no rules are built from it.
dsn_acl_builder_fn dsn_acl_builder = nullptr;
log_close_fn common_log_close = log_close;

// Takes the array by reference, so a target changed into a pointer fails to compile instead of
// giving the size of a pointer.
template <std::size_t N>
constexpr std::uint32_t size_of(char (&)[N])
{
    return static_cast<std::uint32_t>(N);
}

bool is_key(const ini_setting *e, const char *key)
{
    return std::strcmp(e->key, key) == 0;
}

// An empty value is accepted without a check. When the checker names no position, bad stays null
// and the shorter text is used.
void moderate_http_acl(const char *value)
{
    const char *bad = nullptr;
    if (value[0] == '\0' || kivs_check_netip_mask(value, 1, &bad) == 0)
        return;
    char text[512];
    if (bad != nullptr)
        std::snprintf(text, sizeof text, "\"%s\" is invalid IP/Network address - invalid character at %s",
                      value, bad);
    else
        std::snprintf(text, sizeof text, "\"%s\" is invalid IP/Network address", value);
    report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_GENERAL, text, nullptr);
}

}  // namespace

// Rows are read from top to bottom until the null key. The hook finds its entries by key text, so
// a key renamed here must be renamed there too. The Flags default 0x8006 is AllowDSNBrowse,
// MultiProcess and HTTP_Server.
ini_setting kiv_ini_settings[] = {
    {INI_NUMBER, "Flags", D | R, 0x8006, nullptr, 0, any, 0, &ini_flags, 0, 0},
    {INI_NUMBER, "Port", D | L, 8888, nullptr, 0, any, 0, &ini_port, 0, 0},
    {INI_NUMBER, "Port64", D | L, 0, nullptr, 0, any, 0, &ini_port64, 0, 0},
    {INI_STRING, "IPAddress", D | L, 0, "", 0, 0, 0, ini_ipaddress, size_of(ini_ipaddress), 0},
    {INI_NUMBER, "HTTPPort", D | L, 8890, nullptr, 0, any, 0, &ini_http_port, 0, 0},
    {INI_NUMBER, "Logging", D, 0, nullptr, 0, any, 0, &ini_logging, 0, 0},
    {INI_NUMBER, "MaxThreadCount", D, 0, nullptr, 0, any, 0, &ini_max_thread_count, 0, 0},
    {INI_NUMBER, "MaxClientConnect", D, 0, nullptr, 0, any, 0, &ini_max_client_connect, 0, 0},
    {INI_NUMBER, "ListenBacklog", D | L, 20, nullptr, 1, 100, 0, &ini_listen_backlog, 0, 0},
    {INI_NUMBER, "Affinity", D | L, 0, nullptr, 0, any, 0, &ini_affinity, 0, 0},
    {INI_STRING, "HTTPAdmin", D | L, 0, "disabled", 0, 0, 0, ini_http_admin, size_of(ini_http_admin), 0},
    {INI_STRING, "HTTPNetworkAccess", D, 0, "", 0, 0, 0, ini_http_acl, size_of(ini_http_acl), 0},
    {INI_STRING, "Timeout", D, 0, "7200", 0, 0, 0, ini_timeout, size_of(ini_timeout), 0},
    {INI_STRING, "Path", D, 0, kiv_paths::install_path, 0, 0, 0, ini_install_path,
     size_of(ini_install_path), 0},
    {INI_STRING, "LogDir", D, 0, "", 0, 0, 0, ini_log_dir, size_of(ini_log_dir), 0},
    {INI_STRING, "AllowList", D, 0, "", 0, 0, 0, ini_allow_list, size_of(ini_allow_list), 0},
    {INI_STRING, "DenyList", D, 0, "", 0, 0, 0, ini_deny_list, size_of(ini_deny_list), 0},
    {INI_ENUMERATED, "DSNACL", 0, 0, nullptr, 0, 0, 0, ini_dsn_acl, size_of(ini_dsn_acl), 0},
    {0, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, 0, 0},
};

int moderate_ini_setting(ini_setting *entry, ini_trace_fn trace)
{
    if (entry == nullptr || entry->key == nullptr || entry->target == nullptr)
        return 0;
    if (is_key(entry, "IPAddress")) {
        const auto *value = static_cast<const char *>(entry->target);
        if (value[0] != '\0' && ::inet_addr(value) == INADDR_NONE) {
            char text[512];
            std::snprintf(text, sizeof text, "\"%s\" is invalid IP address for server to bind to", value);
            report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_GENERAL, text, nullptr);
        }
    } else if (is_key(entry, "HTTPNetworkAccess")) {
        moderate_http_acl(static_cast<const char *>(entry->target));
    } else if (is_key(entry, "Flags")) {
        // Going from 0x46 to 0x6 drops bit 0x40 and closes the audit file. A new value of 0x802 is
        // stored as 0x6: 0x4 is added and 0x800 removed.
        auto *flags = static_cast<std::uint32_t *>(entry->target);
        if ((entry->previous & KIVS_FLAG_AUDIT_ODBC_ACCESS) && !(*flags & KIVS_FLAG_AUDIT_ODBC_ACCESS))
            close_audit_file();
        *flags = (*flags | KIVS_FLAG_MULTIPROCESS) & ~KIVS_FLAG_CONNECTION_POOLING;
    } else if (is_key(entry, "Logging")) {
        const auto value = *static_cast<const std::uint32_t *>(entry->target);
        // Going from 4 to 0 closes the common log; from 4 to 2 or from 0 to 0 does not.
        if (entry->previous != 0 && value == 0 && common_log_close != nullptr)
            common_log_close();
        mtlog_close();
    } else if (is_key(entry, "DSNACL")) {
        if (dsn_acl_builder != nullptr)
            dsn_acl_builder(static_cast<const char *>(entry->target), trace);
    }
    return 0;
}

void set_dsn_acl_builder(dsn_acl_builder_fn builder)
{
    dsn_acl_builder = builder;
}

void test_set_log_close_routine(log_close_fn close)
{
    // Passing log_close again restores the normal routine.
    common_log_close = close;
}

int read_listener_settings(bool again, const char **message)
{
    // The listener-only rows are read on a configuration change too, so ports and addresses in the
    // table are refreshed as well. A null message gives -2 and nothing is read.
    return read_ini_settings(kiv_ini_settings, message, mtlog, moderate_ini_setting,
                             INI_READ_LISTENER | (again ? INI_READ_AGAIN : 0u));
}

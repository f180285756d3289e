// s_sql_connect (never connects: sql_driver_connect is the only way) and
// s_sql_disconnect, which frees every statement and descriptor record of the
// connection with the driver's.
#include <cstring>

#include "settings/ini_settings.h"
#include "rpc_server_calls.h"
#include "settings/server_flags.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

namespace {

std::uint32_t flags_from_file()
{
    std::uint32_t flags = 0;
    if (get_flags_from_registry(&flags) != 0)
        flags = 0;
    return flags;
}

}  // namespace

SQLRETURN s_sql_connect(std::uint32_t handle, std::int32_t, const char *, std::int32_t, const char *, std::int32_t,
                        const char *)
{
    KIVS_LOG_ENTRY("%s(%u)\n", "sql_connect", handle);
    // The only way to connect is sql_driver_connect.
    return lookup_dbc(handle) ? SQL_ERROR : SQL_INVALID_HANDLE;
}

SQLRETURN s_sql_disconnect(std::uint32_t handle)
{
    static constexpr char NAME[] = "sql_disconnect";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    if (flags_from_file() & KIVS_FLAG_FREE_STMTS_ON_DISCONNECT) {
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tPARAM_FLAGS_FREESTMTS_ON_DISCONNECT\n");
        for (server_stmt *s = dbc->statements; s; s = s->next) {
            if (!s->peer.driver)
                continue;
            KIVS_LOG_BITS(KIVLOG_DETAIL, "\tfreeing statement %p\n", static_cast<void *>(s));
            SQLCancel(s->peer.driver);
            SQLFreeStmt(s->peer.driver, SQL_DROP);
            s->peer.driver = nullptr;
            // The statement's implicit descriptors went with it.
            for (void *d : {s->implicit_apd, s->implicit_ard, s->implicit_ipd, s->implicit_ird})
                if (d)
                    static_cast<server_desc *>(d)->driver = nullptr;
        }
    }
    SQLRETURN rc = SQLDisconnect(dbc->driver);
    if (kivs_succeeded(rc)) {
        dbc->dsn[0] = '\0';
        while (server_stmt *s = dbc->statements) {
            if (find_statement_in_list(dbc, s, nullptr, LIST_REMOVE) != nullptr) {
                post_server_error(&s->diag, dbc, "HY000", 6, "General error: Failed to remove statement");
                rc = SQL_ERROR;
                break;
            }
        }
        // The driver manager freed the explicit descriptors with the
        // connection; their records must not outlive them.
        while (server_desc *d = dbc->descriptors) {
            if (find_descriptor_in_list(dbc, nullptr, d, nullptr, LIST_REMOVE) != nullptr) {
                rc = SQL_ERROR;
                break;
            }
        }
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

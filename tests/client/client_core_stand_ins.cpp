// Test stand-ins for the client core's handle check and diagnostics helpers,
// which the driver library's own sources define: the tests of the connection
// keywords, descriptor records and attribute replay link these instead, over
// records they make themselves. A handle is taken as valid by its tag alone.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client_diag.h"
#include "connect_attrs_replay.h"
#include "handle_registry.h"
#include "rpc_client_calls.h"

int kivc_chk_handle(int type, const void *handle)
{
    const char *tag = nullptr;
    switch (type) {
    case KIVC_HANDLE_ENV: tag = ENV_TAG; break;
    case KIVC_HANDLE_DBC: tag = DBC_TAG; break;
    case KIVC_HANDLE_STMT: tag = STMT_TAG; break;
    case KIVC_HANDLE_DESC: tag = DESC_TAG; break;
    case KIVC_HANDLE_DESC_RECORD: tag = DESC_RECORD_TAG; break;
    default: return 1;
    }
    return handle != nullptr && std::memcmp(handle, tag, 4) == 0 ? 0 : 1;
}

const char *kivc_server_name(const client_dbc *dbc)
{
    return kivc_chk_handle(KIVC_HANDLE_DBC, dbc) == 0 ? dbc->dsn_name : nullptr;
}

const char *kivc_subclass_origin(const char *sqlstate)
{
    return sqlstate && std::strncmp(sqlstate, "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075";
}

void kivc_post(diag_header *header, const char *server_name, int class_origin, const char *sqlstate, long native,
               const char *format, ...)
{
    char text[DIAG_MESSAGE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    post_error(header, DIAG_FROM_CLIENT, class_origin, 0, nullptr, server_name, native, 0,
               kivc_subclass_origin(sqlstate), sqlstate, "%s", text);
}

int consume_all_errors(client_dbc *dbc)
{
    if (!RPCFuncExists(dbc->rpc, "sql_error"))
        return 0;
    for (;;) {
        char state[6] = {};
        char message[256] = {};
        std::int32_t state_length = sizeof state, message_length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        const SQLRETURN rc = sql_error(dbc->rpc, 0, dbc->remote_connection, 0, &state_length, state, &native,
                                       &message_length, message, sizeof message, &text_length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            return 0;
    }
}

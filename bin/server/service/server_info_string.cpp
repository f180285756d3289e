// The text form of the driver information call, s_sql_get_info_string: the
// driver writes into the client's block as the stub hands it (a fixed-size
// value asked for as text lands in the block's slack), and only the block's
// length goes back.
#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

SQLRETURN s_sql_get_info_string(std::uint32_t handle, SQLSMALLINT type, std::int32_t *out_length, char *out,
                                SQLSMALLINT buffer_length, SQLSMALLINT *string_length)
{
    static constexpr char NAME[] = "sql_get_info_string";
    KIVS_LOG_ENTRY("%s(%u,%d,%d)\n", NAME, handle, type, buffer_length);
    *out_length = 0;
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    if (buffer_length < 0)
        return kivs_post_bad_length(&dbc->diag, dbc);
    SQLSMALLINT length = 0;
    // No room: no buffer at all (one driver copies length - 1 bytes).
    char *buffer = buffer_length > 0 ? out : nullptr;
    const SQLRETURN rc = SQLGetInfo(dbc->driver, static_cast<SQLUSMALLINT>(type), buffer, buffer_length, &length);
    if (kivs_succeeded(rc)) {
        *string_length = length;
        *out_length = kiv_text_length(buffer, length, buffer_length);
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

// The text form of the driver information call, s_sql_get_info_string, the
// same way as the others of server_info_calls.cpp: into a zeroed scratch area,
// only the client's block copied out.
#include <algorithm>
#include <cstring>

#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

namespace {

constexpr std::size_t INFO_SCRATCH = 1024;

}  // namespace

SQLRETURN s_sql_get_info_string(std::uint32_t handle, SQLSMALLINT type, std::int32_t *out_length, char *out,
                                SQLSMALLINT buffer_length, SQLSMALLINT *string_length)
{
    static constexpr char NAME[] = "sql_get_info_string";
    KIVS_LOG_ENTRY("%s(%u,%d,%d)\n", NAME, handle, type, buffer_length);
    const std::int32_t room = *out_length;
    *out_length = 0;
    server_dbc *dbc = lookup_dbc(handle);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    clear_error_list(&dbc->diag);
    if (!out)
        buffer_length = 0;
    buffer_length = static_cast<SQLSMALLINT>(std::min<std::int32_t>(buffer_length, room));
    if (buffer_length < 0) {
        post_server_error(&dbc->diag, dbc, "HY090", 0, "Invalid string or buffer length");
        return SQL_ERROR;
    }
    kivs_scratch scratch(std::max<std::int32_t>(room, 0) + static_cast<std::int32_t>(INFO_SCRATCH));
    if (!scratch.data)
        return SQL_ERROR;
    SQLSMALLINT length = 0;
    // No room: no buffer at all (one driver copies length - 1 bytes).
    char *buffer = out && buffer_length > 0 ? scratch.data : nullptr;
    const SQLRETURN rc = SQLGetInfo(dbc->driver, static_cast<SQLUSMALLINT>(type), buffer, buffer_length, &length);
    if (kivs_succeeded(rc)) {
        *string_length = length;
        *out_length = scratch.copy_to(out, kivs_text_out_length(buffer, buffer_length, length), room);
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

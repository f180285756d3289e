// Driver information for the client: s_sql_get_info_smallint/_integer/_string
// and s_sql_get_functions_odbc3_all/_all, s_sql_get_function.
//
// The client chooses the information type or function id and the buffer
// length, and the driver writes as the type says, not as the call's output
// is sized (a text into an integer, 250 flags for a single function). So a
// value goes into room of the largest size the call can need, the driver told
// no more than that room, and only the call's own output is copied out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

namespace {

constexpr SQLSMALLINT FUNCTIONS_ALL = 100;

template <typename T>
SQLRETURN info_value(std::uint32_t handle, SQLSMALLINT type, T *value, SQLSMALLINT buffer_length,
                     SQLSMALLINT *string_length, const char *name)
{
    KIVS_LOG_ENTRY("%s(%u,%d,%d)\n", name, handle, type, buffer_length);
    server_dbc *dbc = kivs_open<server_dbc>(handle, name);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    // The client's length does not size anything here: the driver is told
    // the whole room (one driver copies a negative length as a size).
    (void)buffer_length;
    kivs_value_room room;
    const SQLRETURN rc = SQLGetInfo(dbc->driver, static_cast<SQLUSMALLINT>(type), room.bytes, room.told, string_length);
    if (kivs_succeeded(rc))
        *value = room.value<T>();
    KIVS_LOG_EXIT("-%s()=%d\n", name, rc);
    return rc;
}

SQLRETURN functions(std::uint32_t handle, SQLSMALLINT id, std::int32_t *out_length, SQLSMALLINT *out,
                    std::size_t elements, const char *name)
{
    KIVS_LOG_ENTRY("%s(%u,%d)\n", name, handle, id);
    const std::int32_t room = *out_length;
    *out_length = 0;
    server_dbc *dbc = kivs_open<server_dbc>(handle, name);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    // Every id's whole array, whatever the client's block holds.
    SQLUSMALLINT scratch[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    const SQLRETURN rc = SQLGetFunctions(dbc->driver, static_cast<SQLUSMALLINT>(id), scratch);
    if (kivs_succeeded(rc) && out) {
        *out_length = kiv_clamp_length(static_cast<std::int64_t>(elements * sizeof(SQLSMALLINT)), room,
                                       sizeof(SQLSMALLINT));
        const std::size_t n = static_cast<std::size_t>(*out_length) / sizeof(SQLSMALLINT);
        std::memcpy(out, scratch, n * sizeof(SQLSMALLINT));
        if (kivlog_on(KIVLOG_DETAIL))
            for (std::size_t k = 0; k < n; ++k)
                if (scratch[k])
                    log_msg("\tfunctions[%lu]=0x%x\n", static_cast<unsigned long>(k), scratch[k]);
    }
    KIVS_LOG_EXIT("-%s()=%d\n", name, rc);
    return rc;
}

}  // namespace

SQLRETURN s_sql_get_info_smallint(std::uint32_t handle, SQLSMALLINT type, SQLSMALLINT *value, SQLSMALLINT buffer_length,
                                  SQLSMALLINT *string_length)
{
    return info_value(handle, type, value, buffer_length, string_length, "sql_get_info_smallint");
}

SQLRETURN s_sql_get_info_integer(std::uint32_t handle, SQLSMALLINT type, SQLINTEGER *value, SQLSMALLINT buffer_length,
                                 SQLSMALLINT *string_length)
{
    return info_value(handle, type, value, buffer_length, string_length, "sql_get_info_integer");
}

SQLRETURN s_sql_get_functions_odbc3_all(std::uint32_t handle, SQLSMALLINT id, std::int32_t *out_length, SQLSMALLINT *out)
{
    return functions(handle, id, out_length, out, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, "sql_get_functions_odbc3_all");
}

SQLRETURN s_sql_get_functions_all(std::uint32_t handle, SQLSMALLINT id, std::int32_t *out_length, SQLSMALLINT *out)
{
    return functions(handle, id, out_length, out, FUNCTIONS_ALL, "sql_get_functions_all");
}

SQLRETURN s_sql_get_function(std::uint32_t handle, SQLSMALLINT id, SQLSMALLINT *supported)
{
    static constexpr char NAME[] = "sql_get_function";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, id);
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    SQLUSMALLINT scratch[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    const SQLRETURN rc = SQLGetFunctions(dbc->driver, static_cast<SQLUSMALLINT>(id), scratch);
    if (kivs_succeeded(rc))
        *supported = static_cast<SQLSMALLINT>(scratch[0]);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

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

// Driver information for the client: s_sql_get_info_smallint/_integer (the
// text form is in server_info_string.cpp) and s_sql_get_functions_odbc3_all/_all, s_sql_get_function.
//
// The client chooses the information type or function id and the buffer
// length, and the driver writes as the type says, not as the call's output
// is sized (a text into an integer, 250 flags for a single function). So
// every call goes into a zeroed scratch area of the largest size the call can
// need, with the buffer length bounded by it, and only the call's own output
// is copied out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

namespace {

constexpr std::size_t INFO_SCRATCH = 1024;  // any fixed-size value; texts are bounded by the buffer length
constexpr SQLSMALLINT FUNCTIONS_ALL = 100;

server_dbc *dbc_frame(std::uint32_t handle, const char *name)
{
    server_dbc *dbc = lookup_dbc(handle);
    if (!dbc) {
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE\n", name);
        return nullptr;
    }
    clear_error_list(&dbc->diag);
    return dbc;
}

template <typename T>
SQLRETURN info_value(std::uint32_t handle, SQLSMALLINT type, T *value, SQLSMALLINT buffer_length,
                     SQLSMALLINT *string_length, const char *name)
{
    KIVS_LOG_ENTRY("%s(%u,%d,%d)\n", name, handle, type, buffer_length);
    server_dbc *dbc = dbc_frame(handle, name);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    // The client's length does not size anything here: the driver gets the
    // whole scratch area (one driver copies a negative length as a size).
    (void)buffer_length;
    kivs_scratch scratch(INFO_SCRATCH);
    if (!scratch.data)
        return SQL_ERROR;
    const SQLRETURN rc = SQLGetInfo(dbc->driver, static_cast<SQLUSMALLINT>(type), scratch.data,
                                    static_cast<SQLSMALLINT>(INFO_SCRATCH), string_length);
    if (kivs_succeeded(rc))
        std::memcpy(value, scratch.data, sizeof *value);
    KIVS_LOG_EXIT("-%s()=%d\n", name, rc);
    return rc;
}

SQLRETURN functions(std::uint32_t handle, SQLSMALLINT id, std::int32_t *out_length, SQLSMALLINT *out,
                    std::size_t elements, const char *name)
{
    KIVS_LOG_ENTRY("%s(%u,%d)\n", name, handle, id);
    const std::int32_t room = *out_length;
    *out_length = 0;
    server_dbc *dbc = dbc_frame(handle, name);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    SQLUSMALLINT scratch[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    const SQLRETURN rc = SQLGetFunctions(dbc->driver, static_cast<SQLUSMALLINT>(id), scratch);
    if (kivs_succeeded(rc) && out) {
        const std::size_t n = std::min(elements, static_cast<std::size_t>(std::max(room, 0)) / sizeof(SQLSMALLINT));
        std::memcpy(out, scratch, n * sizeof(SQLSMALLINT));
        *out_length = static_cast<std::int32_t>(n * sizeof(SQLSMALLINT));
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
    server_dbc *dbc = dbc_frame(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    SQLUSMALLINT scratch[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    const SQLRETURN rc = SQLGetFunctions(dbc->driver, static_cast<SQLUSMALLINT>(id), scratch);
    if (kivs_succeeded(rc))
        *supported = static_cast<SQLSMALLINT>(scratch[0]);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

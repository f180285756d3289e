// s_sql_set_env_attr: an environment attribute, the connection-pooling one
// process-wide.
#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

// Hands one integer environment attribute to the driver manager. Connection pooling is set on the
// null environment before any lookup, so it takes effect whatever handle the client sent; every
// other attribute needs a live environment record.
SQLRETURN s_sql_set_env_attr(std::uint32_t handle, SQLINTEGER attribute, SQLINTEGER value)
{
    static constexpr char NAME[] = "sql_set_env_attr";
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld)\n", NAME, handle, static_cast<long>(attribute), static_cast<long>(value));
    const auto as_pointer = reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(value));
    if (attribute == SQL_ATTR_CONNECTION_POOLING) {
        const SQLRETURN rc = SQLSetEnvAttr(SQL_NULL_HENV, attribute, as_pointer, 0);
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return rc;
    }
    server_env *env = lookup_env(handle);
    if (!env)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLSetEnvAttr(env->driver, attribute, as_pointer, 0);
    // Kept only after the driver manager accepted it: a refused version leaves the record as it
    // was.
    if (attribute == SQL_ATTR_ODBC_VERSION && kivs_succeeded(rc))
        env->odbc_version = value;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

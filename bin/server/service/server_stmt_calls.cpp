// The statement handlers of the serving process: s_sql_exec_direct.
//
// Each handler works on one server_stmt around a driver-manager statement
// and returns the driver's result; the driver's own diagnostics stay with
// the driver handle until the client asks for them.
#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "service/server_desc_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

namespace {

const server_dbc *stmt_dbc(const server_stmt *stmt)
{
    return static_cast<const server_dbc *>(stmt->connection);
}

void post_stmt(server_stmt *stmt, const char *state, const char *text)
{
    post_server_error(&stmt->diag, stmt_dbc(stmt), state, 0, text);
}

// A new result set after a successful execution is described into the IRD.
SQLRETURN describe_result(server_stmt *stmt, SQLRETURN rc, const char *name)
{
    if (!kivs_succeeded(rc) || kivs_succeeded(kivs_new_result_set(stmt, rc)))
        return rc;
    KIVS_LOG_EXIT("-%s()=SQL_ERROR (kivs_new_result_set failed)\n", name);
    post_server_error(&stmt->diag, stmt_dbc(stmt), "HY000", KIVS_NATIVE_FAILED, "General error: kivs_new_result_set() failed");
    return SQL_ERROR;
}

}  // namespace

SQLRETURN s_sql_exec_direct(std::uint32_t handle, std::int32_t length, const char *text)
{
    static constexpr char NAME[] = "sql_exec_direct";
    if (kivlog_on(KIVLOG_SQL) && text && length > 0)
        log_msg_nosubs(length, text, 0);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    stmt->flags &= ~STMT_SERVER_DESCRIBED;
    if (!text) {
        post_stmt(stmt, "HY009", "Invalid use of null pointer");
        return SQL_ERROR;
    }
    if (length < 0) {
        // The block's length is what arrived; SQL_NTS cannot reach here as a
        // length, so any negative value is refused rather than handed on.
        return kivs_post_bad_length(&stmt->diag, stmt_dbc(stmt));
    }
    if (length > 0 && text[length - 1] == '\0')
        --length;
    const SQLRETURN rc = SQLExecDirect(stmt->peer.driver, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)),
                                       length);
    if (rc == SQL_NEED_DATA)
        stmt->dae_origin = 2;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return describe_result(stmt, rc, NAME);
}

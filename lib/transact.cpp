// SQLEndTran (transact.h): each connection's transaction ends on its own
// server; for an environment one failing connection does not stop the
// others, and the application learns that the outcome is mixed.
#include "transact.h"

#include "client_diag.h"
#include "client_handles.h"
#include "handle_registry.h"
#include "rpc_client_calls.h"

namespace {

// The two operations ODBC defines. Both branches of kiv_SQLEndTran ask this before any remote
// call, so another code is refused with HY012 and no transaction is touched.
bool completion_known(SQLSMALLINT completion_type)
{
    return completion_type == SQL_COMMIT || completion_type == SQL_ROLLBACK;
}

SQLRETURN end_environment(client_env *env, SQLSMALLINT completion_type)
{
    SQLRETURN failed = SQL_SUCCESS;
    for (client_dbc *dbc = env->first_connection; dbc; dbc = dbc->next) {
        // A bad link in the chain ends the walk at once: connections before it have already been
        // committed or rolled back, those after it have not.
        if (kivc_chk_handle(KIVC_HANDLE_DBC, dbc) != 0)
            return kivc_fail(&env->diag, nullptr, "HY000", KIVC_NATIVE_NO_DBC,
                             "General error: Internal client error (EndTran)");
        // A connection without a link has no server transaction. An environment with none
        // connected therefore ends in SQL_SUCCESS.
        if (!dbc->rpc)
            continue;
        const SQLRETURN rc = sql_end_tran(dbc->rpc, SQL_HANDLE_ENV, dbc->remote_environment, completion_type);
        // The walk goes on after a failure, and the last failing code wins. SQL_SUCCESS_WITH_INFO
        // does not count as one.
        if (!SQL_SUCCEEDED(rc))
            failed = rc;
    }
    if (failed == SQL_SUCCESS)
        return SQL_SUCCESS;
    kivc_post(&env->diag, nullptr, DIAG_ODBC_3_0, "25S01", 0, "Transaction state unknown");
    set_return_code(&env->diag, failed);
    return failed;
}

}  // namespace

SQLRETURN kiv_SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion_type)
{
    if (handle_type == SQL_HANDLE_DBC) {
        auto *dbc = static_cast<client_dbc *>(handle);
        if (!completion_known(completion_type))
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY012", 0, "Invalid transaction operation code");
        // The server's code goes back unchanged; no record is posted here.
        return sql_end_tran(dbc->rpc, SQL_HANDLE_DBC, dbc->remote_connection, completion_type);
    }
    if (handle_type == SQL_HANDLE_ENV) {
        auto *env = static_cast<client_env *>(handle);
        if (!completion_known(completion_type))
            return kivc_fail(&env->diag, nullptr, "HY012", 0, "Invalid transaction operation code");
        return end_environment(env, completion_type);
    }
    return SQL_ERROR;
}

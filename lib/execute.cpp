// SQLPrepare, SQLExecute, SQLExecDirect, SQLNativeSql, SQLCancel and
// SQLNumParams (execute.h).
//
// Around the one remote execute: before it the parameter-operation array and
// every bound input parameter go to the server; after a successful one the
// parameter sets processed, the parameter status array and the bound output
// parameters come back. An ODBC 2 application whose connection asks for
// MAPEXECDIRECT has its direct executions prepared and executed instead, so
// that its drivers see the statement the way they expect.
#include "execute.h"

#include <cstring>
#include <limits>

#include "block_cache.h"
#include "client_diag.h"
#include "column_attributes.h"
#include "data_at_exec.h"
#include "kivlog.h"
#include "param_descriptions.h"
#include "qmrpc.h"
#include "rpc_client_calls.h"
#include "transfer_columns.h"
#include "transfer_params.h"
#include "transfer_support.h"

namespace {

void log_text(const char *call, const SQLCHAR *text, SQLINTEGER text_length)
{
    if (!kivlog_on(KIVLOG_SQL))
        return;
    const int shown = text_length == SQL_NTS ? static_cast<int>(std::strlen(reinterpret_cast<const char *>(text)))
                                             : static_cast<int>(text_length);
    log_msg("%s:\n%.*s\n\n", call, shown, reinterpret_cast<const char *>(text));
}

// The local checks of a statement text: HY009, HY090.
SQLRETURN check_text(client_stmt *stmt, const SQLCHAR *text, SQLINTEGER text_length, std::int32_t *bytes)
{
    if (!text)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    if (text_length < 0 && text_length != SQL_NTS)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    *bytes = kivc_text_bytes(text, text_length);
    if (*bytes < 0)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    return SQL_SUCCESS;
}

// The application's parameter-operation array to the server's APD.
SQLRETURN synch_operations(client_stmt *stmt, client_dbc *dbc)
{
    const client_desc *apd = kivc_desc(stmt->apd);
    if (!apd->array_status_ptr)
        return SQL_SUCCESS;
    if (kivlog_on(KIVLOG_VALUES))
        log_msg("\tsynching param operations array\n");
    std::int32_t bytes = 0;
    if (apd->array_size < 0 ||
        !kivc_item_bytes(static_cast<std::size_t>(apd->array_size), sizeof(SQLUSMALLINT), &bytes))
        return kivc_stmt_fail(stmt, "HY024", 0, "Invalid attribute value");
    return synch_parameter_operations_array(dbc->rpc, stmt->peer.remote, bytes,
                                            reinterpret_cast<const SQLSMALLINT *>(apd->array_status_ptr));
}

}  // namespace

SQLRETURN kivc_after_execution(client_stmt *stmt, client_dbc *dbc, SQLRETURN executed, bool fill_refused_statuses)
{
    const client_desc *ipd = kivc_desc(stmt->ipd);
    SQLRETURN rc = SQL_SUCCESS;
    if (ipd->rows_processed_ptr)
        rc = kivc_fetch_rows_processed(dbc, stmt, nullptr, ipd->rows_processed_ptr);
    if (rc == SQL_SUCCESS && ipd->array_status_ptr) {
        if (fill_refused_statuses && (dbc->option_flags & DBC_OPT_NO_PARAM_STATUS_PTR)) {
            // The client cannot tell which sets failed when the driver warned.
            const SQLUSMALLINT status = executed == SQL_SUCCESS ? SQL_PARAM_SUCCESS : SQL_PARAM_DIAG_UNAVAILABLE;
            const std::int32_t n = kivc_desc(stmt->apd)->array_size;
            for (std::int32_t i = 0; i < n; ++i)
                ipd->array_status_ptr[i] = status;
        } else {
            rc = fetch_parameter_status_array(stmt, dbc);
        }
    }
    if (rc == SQL_SUCCESS && !(stmt->flags & STMT_NO_OUTPUT_BOUND_PARAMETERS))
        rc = fetch_bound_parameters(stmt, dbc);
    return rc == SQL_SUCCESS ? executed : rc;
}

void kivc_show_parameter_set(client_stmt *stmt, client_dbc *dbc)
{
    if (kivc_desc(stmt->apd)->array_size > 1)
        kivc_show_sets(stmt, dbc);
}

void kivc_show_sets(client_stmt *stmt, client_dbc *dbc)
{
    const client_desc *ipd = kivc_desc(stmt->ipd);
    if (ipd->rows_processed_ptr)
        kivc_fetch_rows_processed(dbc, stmt, nullptr, ipd->rows_processed_ptr);
    // A server without the array would add its refusal to the execution's records.
    if (ipd->array_status_ptr && !(dbc->option_flags & DBC_OPT_NO_PARAM_STATUS_PTR))
        fetch_parameter_status_array(stmt, dbc);
}

std::int32_t kivc_text_bytes(const SQLCHAR *text, SQLINTEGER text_length)
{
    if (text_length != SQL_NTS)
        return text_length;
    const std::size_t n = std::strlen(reinterpret_cast<const char *>(text));
    if (n >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;
    return static_cast<std::int32_t>(n + 1);
}

SQLRETURN kiv_SQLPrepare(client_stmt *stmt, const SQLCHAR *text, SQLINTEGER text_length)
{
    kivc_forget_column_attributes(stmt);
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    // The next execution asks the server for the parameter count again, and
    // sends the parameters whatever an abandoned execution left.
    stmt->flags &= ~STMT_PARAM_COUNT_ASKED;
    stmt->last_execute_result = SQL_SUCCESS;
    std::int32_t bytes = 0;
    if (const SQLRETURN bad = check_text(stmt, text, text_length, &bytes); bad != SQL_SUCCESS)
        return bad;
    log_text("SQLPrepare", text, text_length);
    const SQLRETURN rc =
        sql_prepare(dbc->rpc, stmt->peer.remote, bytes, reinterpret_cast<const char *>(text), text_length);
    if (!kivc_ok(rc))
        return rc;
    kivc_new_result_set(stmt, RESULT_PREPARED, rc);
    if (kivc_odbc2_application(dbc))
        cache_param_descriptions(stmt);
    return rc;
}

SQLRETURN kiv_SQLExecute(client_stmt *stmt)
{
    // A driver may describe a prepared statement's result anew when it runs.
    kivc_forget_column_attributes(stmt);
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    SQLRETURN rc = synch_operations(stmt, dbc);
    if (rc != SQL_SUCCESS)
        return rc;
    if (stmt->last_execute_result == SQL_STILL_EXECUTING) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tOmitting parameters - last status was SQL_STILL_EXECUTING\n");
    } else if ((rc = put_bound_parameters(stmt, dbc, PARAMS_AFTER_PREPARE)) != SQL_SUCCESS) {
        return rc;
    }
    rc = sql_execute(dbc->rpc, stmt->peer.remote);
    stmt->last_execute_result = rc;
    if (rc == SQL_NEED_DATA) {
        stmt->dae_origin = DAE_EXECUTE;
        kivc_show_parameter_set(stmt, dbc);
        return rc;
    }
    if (!kivc_ok(rc)) {
        if (rc == SQL_ERROR || rc == SQL_NO_DATA)
            kivc_show_sets(stmt, dbc);
        return rc;
    }
    stmt->flags &= ~STMT_PARAMS_RESET;
    // A prepared statement's result set was started when it was prepared.
    return kivc_after_execution(stmt, dbc, rc, true);
}

SQLRETURN kiv_SQLExecDirect(client_stmt *stmt, const SQLCHAR *text, SQLINTEGER text_length)
{
    kivc_forget_column_attributes(stmt);
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    stmt->flags &= ~STMT_PARAM_COUNT_ASKED;
    std::int32_t bytes = 0;
    if (const SQLRETURN bad = check_text(stmt, text, text_length, &bytes); bad != SQL_SUCCESS)
        return bad;
    log_text("SQLExecDirect", text, text_length);
    SQLRETURN rc = synch_operations(stmt, dbc);
    if (rc != SQL_SUCCESS)
        return rc;
    const auto *sql = reinterpret_cast<const char *>(text);
    if (!kivc_odbc2_application(dbc) || !(dbc->option_flags & DBC_OPT_MAPEXECDIRECT)) {
        kivc_free_param_descriptions(stmt);  // they described the text this one replaces
        // A direct execution always sends its parameters: no later SQLExecute
        // may take an abandoned one for its own.
        stmt->last_execute_result = SQL_SUCCESS;
        if ((rc = put_bound_parameters(stmt, dbc, PARAMS_DIRECT)) != SQL_SUCCESS)
            return rc;
        rc = sql_exec_direct(dbc->rpc, stmt->peer.remote, bytes, sql);
    } else {
        const bool resumed = stmt->last_execute_result == SQL_STILL_EXECUTING;
        if (!resumed) {
            sql_free_stmt(dbc->rpc, stmt->peer.remote, SQL_CLOSE);
            rc = sql_prepare(dbc->rpc, stmt->peer.remote, bytes, sql, text_length);
            if (!kivc_ok(rc))
                return rc;
            cache_param_descriptions(stmt);
            if ((rc = put_bound_parameters(stmt, dbc, PARAMS_AFTER_PREPARE)) != SQL_SUCCESS)
                return rc;
        }
        rc = sql_execute(dbc->rpc, stmt->peer.remote);
        stmt->last_execute_result = rc;
    }
    if (rc == SQL_NEED_DATA) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tNeed Data\n");
        stmt->dae_origin = DAE_EXEC_DIRECT;
        kivc_show_parameter_set(stmt, dbc);
        return rc;
    }
    if (!kivc_ok(rc)) {
        if (rc == SQL_ERROR || rc == SQL_NO_DATA)
            kivc_show_sets(stmt, dbc);
        return rc;
    }
    kivc_new_result_set(stmt, 0, rc);
    return kivc_after_execution(stmt, dbc, rc, false);
}

SQLRETURN kiv_SQLCancel(client_stmt *stmt)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    // From another thread while a call of this connection waits for its
    // reply: the serving process reads nothing until its driver returns, and
    // a second request on the stream would corrupt it.
    if (RPCInFlight(dbc->rpc)) {
        kivc_post(&stmt->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "HY018", 0, "Server declined cancel request");
        return SQL_ERROR;
    }
    const SQLRETURN rc = sql_cancel(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote);
    // A cancelled sequence leaves no parameter to put data for, and no
    // execution for the next SQLExecute to resume.
    if (kivc_ok(rc)) {
        stmt->dae_param = -1;
        stmt->last_execute_result = SQL_SUCCESS;
    }
    return rc;
}

SQLRETURN kiv_SQLNumParams(client_stmt *stmt, SQLSMALLINT *count)
{
    const SQLRETURN rc = sql_num_params(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote, count);
    if (kivc_ok(rc) && count && kivlog_on(KIVLOG_EXIT))
        log_msg("\t%d parameters\n", *count);
    return rc;
}

SQLRETURN kiv_SQLNativeSql(client_dbc *dbc, const SQLCHAR *text, SQLINTEGER text_length, SQLCHAR *out,
                           SQLINTEGER buffer_length, SQLINTEGER *out_length)
{
    const char *server = kivc_server_name(dbc);
    if (!text)
        return kivc_fail(&dbc->diag, server, "HY009", 0, "Invalid use of null pointer");
    // A negative length would send nothing and answer nothing, as if it had worked.
    if ((text_length < 0 && text_length != SQL_NTS) || buffer_length < 0)
        return kivc_fail(&dbc->diag, server, "HY090", 0, "Invalid string or buffer length");
    const std::int32_t bytes = kivc_text_bytes(text, text_length);
    if (bytes < 0)
        return kivc_fail(&dbc->diag, server, "HY090", 0, "Invalid string or buffer length");
    std::int32_t capacity = out ? buffer_length : 0;
    SQLINTEGER length = 0;
    const SQLRETURN rc = sql_native_sql(dbc->rpc, dbc->remote_connection, bytes, reinterpret_cast<const char *>(text),
                                        &capacity, reinterpret_cast<char *>(out), buffer_length, &length);
    if (!kivc_ok(rc))
        return rc;
    if (out_length)
        *out_length = length;
    if (kivlog_on(KIVLOG_EXIT) && out && length > 0 && buffer_length > 0) {
        const SQLINTEGER shown = length < buffer_length ? length : buffer_length - 1;
        log_msg("\tOutStatmentText=%.*s\n", static_cast<int>(shown < 200 ? shown : 200),
                reinterpret_cast<const char *>(out));
    }
    return rc;
}

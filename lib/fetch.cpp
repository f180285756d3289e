// SQLFetch (fetch.h): one remote fetch, then the transfers of the rowset.
//
// A warning of the fetch is copied from the server at once: the transfers
// that follow would otherwise leave the application only their own
// diagnostics to read. At the end of the result set the output parameters
// of a procedure call come back, since only then does the driver have them.
//
// A statement with a block size and nothing bound fetches whole blocks into
// the block-fetch cache and is served from it one row at a time
// (block_cache.h); the application then binds nothing, so there is nothing
// to scatter beyond the row's count and status.
#include "fetch.h"

#include "block_cache.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "server_diags.h"
#include "transfer_columns.h"
#include "transfer_params.h"
#include "transfer_support.h"

namespace {

constexpr std::int32_t LAST_FETCH_SQLFETCH = 1;

// After the last row: the parameter results of a procedure call.
void parameters_at_end(client_stmt *stmt, client_dbc *dbc)
{
    client_desc *ipd = kivc_desc(stmt->ipd);
    if (ipd->array_status_ptr)
        fetch_parameter_status_array(stmt, dbc);
    if (ipd->rows_processed_ptr)
        kivc_fetch_rows_processed(dbc, stmt, nullptr, ipd->rows_processed_ptr);
    if (!(stmt->flags & STMT_NO_OUTPUT_BOUND_PARAMETERS))
        fetch_bound_parameters(stmt, dbc);
}

}  // namespace

SQLRETURN kiv_SQLFetch(client_stmt *stmt)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (!(stmt->flags & STMT_BLOCK_MODE))
        kivc_block_decide(stmt, BLOCK_BY_FETCH);
    if (stmt->flags & STMT_BLOCK_MODE) {
        kivc_desc(stmt->ird)->extended_fetch_status = nullptr;
        const SQLRETURN served = kivc_block_fetch(stmt, BLOCK_BY_FETCH, SQL_FETCH_NEXT, 0, nullptr, nullptr);
        if (served == SQL_NO_DATA)
            parameters_at_end(stmt, dbc);
        return served;
    }
    const SQLRETURN rc = sql_fetch(dbc->rpc, stmt->peer.remote);
    stmt->last_fetch_call = LAST_FETCH_SQLFETCH;
    if (rc == SQL_SUCCESS_WITH_INFO)
        retrieve_server_diags(dbc, SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->peer.remote);
    if (rc == SQL_NO_DATA)
        parameters_at_end(stmt, dbc);
    if (!kivc_ok(rc)) {
        stmt->rows_in_block = 0;
        stmt->block_cursor = -1;
        return rc;
    }
    client_desc *ird = kivc_desc(stmt->ird);
    ird->extended_fetch_status = nullptr;
    if (ird->rows_processed_ptr) {
        SQLULEN rows = 0;
        const SQLRETURN counted = kivc_fetch_rows_processed(dbc, stmt, &rows, nullptr);
        if (!kivc_ok(counted)) {
            if (kivlog_on(KIVLOG_EXIT))
                log_msg("-SQLFetch()=%d (fetch_rows_processed failed)\n", counted);
            return counted;
        }
        stmt->rows_in_block = static_cast<std::int32_t>(rows > 0x7fffffff ? 0x7fffffff : rows);
        *ird->rows_processed_ptr = rows;
    }
    if (ird->array_status_ptr) {
        const SQLRETURN statuses = fetch_row_status_array(stmt, dbc);
        if (!kivc_ok(statuses))
            return statuses;
    }
    const SQLRETURN moved = fetch_bound_columns(stmt, dbc);
    return moved == SQL_SUCCESS ? rc : moved;
}

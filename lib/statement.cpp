// SQLFreeStmt, SQLCloseCursor, SQLGetCursorName and SQLSetCursorName
// (statement.h).
//
// Closing a cursor also ends block-fetch mode, so that the application may
// bind again and no cached row outlives its result set.
#include "statement.h"

#include "block_cache.h"
#include "client_diag.h"
#include "descriptor_records.h"
#include "handles.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

namespace {

constexpr long NATIVE_BLOCK_CURSOR = 31;

// The four fields that hold an application's binding.
void unbind(client_desc_record &r)
{
    r.data_ptr = nullptr;
    r.octet_length = 0;
    r.octet_length_ptr = nullptr;
    r.indicator_ptr = nullptr;
}

}  // namespace

const char *kivc_free_stmt_option_name(SQLUSMALLINT option)
{
    switch (option) {
    case SQL_CLOSE: return "SQL_CLOSE";
    case SQL_DROP: return "SQL_DROP";
    case SQL_UNBIND: return "SQL_UNBIND";
    case SQL_RESET_PARAMS: return "SQL_RESET_PARAMS";
    default: return nullptr;
    }
}

SQLRETURN kiv_SQLFreeStmt(client_stmt *stmt, SQLUSMALLINT option)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (!kivc_free_stmt_option_name(option))
        return kivc_stmt_fail(stmt, "HY092", 0, "Option type out of range");
    if (option == SQL_UNBIND && (stmt->flags & STMT_BLOCK_MODE)) {
        // The block fetch owns the bindings.
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("-SQLFreeStmt(SQL_UNBIND)=SQL_SUCCESS (ignored, in block-fetch-mode)\n");
        return SQL_SUCCESS;
    }
    // After the link failed the server's statement is gone with its serving
    // process: what is left to free or forget is the client's, as it is for a
    // driver whose database went away.
    const SQLRETURN rc = dbc->link_dead ? SQL_SUCCESS
                                        : sql_free_stmt(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(option));
    if (!kivc_ok(rc))
        return rc;
    switch (option) {
    case SQL_CLOSE: {
        stmt->last_execute_result = SQL_SUCCESS;
        const SQLRETURN left = kivc_block_close_cursor(stmt);
        return kivc_ok(left) ? rc : left;
    }
    case SQL_DROP:
        // The server has freed its statement.
        stmt->peer.remote = 0;
        return free_stmt(&stmt);
    case SQL_UNBIND: {
        client_desc *ard = kivc_desc(stmt->ard);
        for (int c = 0; c < ard->allocated_records; ++c)
            unbind(ard->records[c]);
        kivc_release_desc_recs(ard, 0, DESC_RELEASE_TRIM);
        return rc;
    }
    default: {
        stmt->last_execute_result = SQL_SUCCESS;
        stmt->flags = (stmt->flags | STMT_NO_OUTPUT_BOUND_PARAMETERS | STMT_PARAMS_RESET) & ~STMT_PARAM_COUNT_ASKED;
        client_desc *apd = kivc_desc(stmt->apd);
        for (int p = 1; p < apd->allocated_records; ++p)
            unbind(apd->records[p]);
        apd->count = 0;
        return rc;
    }
    }
}

SQLRETURN kiv_SQLCloseCursor(client_stmt *stmt)
{
    const SQLRETURN rc = sql_close_cursor(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote);
    stmt->last_execute_result = SQL_SUCCESS;
    // Whatever the server said, no cached row is current any more.
    const SQLRETURN left = kivc_block_close_cursor(stmt);
    return kivc_ok(rc) && !kivc_ok(left) ? left : rc;
}

SQLRETURN kiv_SQLGetCursorName(client_stmt *stmt, SQLCHAR *name, SQLSMALLINT buffer_length, SQLSMALLINT *name_length)
{
    if (buffer_length < 0)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    std::int32_t capacity = name ? buffer_length : 0;
    SQLRETURN rc = sql_get_cursor_name(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote, &capacity,
                                       reinterpret_cast<char *>(name), buffer_length, name_length);
    if (rc == SQL_SUCCESS && (stmt->flags & STMT_BLOCK_MODE)) {
        kivc_post(&stmt->diag, kivc_server_name(kivc_stmt_dbc(stmt)), DIAG_ISO_9075, "01000", NATIVE_BLOCK_CURSOR,
                  "General warning: Cursor operations in block fetch mode will not work (GetCursorName)");
        rc = SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}

SQLRETURN kiv_SQLSetCursorName(client_stmt *stmt, const SQLCHAR *name, SQLSMALLINT name_length)
{
    if (!name)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    if (name_length < 0 && name_length != SQL_NTS)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    return sql_set_cursor_name(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote, name_length,
                               reinterpret_cast<const char *>(name));
}
